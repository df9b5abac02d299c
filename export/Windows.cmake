# The export windows (save wizard, JPEG options, comment window) belong to the
# program's GUI library; the rest of export/ is core (export/CMakeLists.txt).
set(PV_EXPORT_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(pvgui PRIVATE
  ${PV_EXPORT_DIR}/uSaveWizard.cpp ${PV_EXPORT_DIR}/uSaveWizard.h
  ${PV_EXPORT_DIR}/uJPGSavepreview.cpp ${PV_EXPORT_DIR}/uJPGSavepreview.h
  ${PV_EXPORT_DIR}/ufrmExif.cpp ${PV_EXPORT_DIR}/ufrmExif.h
)

pv_add_test(export_windows_test
  SOURCES ${PV_EXPORT_DIR}/ExportWindows_test.cpp ${PV_EXPORT_DIR}/SaveWizard_test.cpp
          ${PV_EXPORT_DIR}/../imaging/ImageFixtures.cpp ${PV_EXPORT_DIR}/../imaging/MetadataFixtures.cpp
  LIBS pvgui Qt6::Test PV::FreeImage PV::Exiv2 z QT)
