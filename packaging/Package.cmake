# The Debian package: `cpack -G DEB` in a build folder makes
# photo-vantor_VERSION_ARCH.deb from the install rules of every folder, plus
# the manual pages and the AppStream file kept here. The Debian dependencies
# are read off the installed programs by dpkg-shlibdeps.
include(GNUInstallDirs)

# Manual pages are installed compressed, as Debian's policy wants them.
set(pv_manual_pages)
foreach(page photo-vantor photo-vantor-batch)
  set(source ${CMAKE_CURRENT_LIST_DIR}/${page}.1)
  set(packed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${packed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND sh -c "gzip -9n -c '${source}' > '${packed}'"
                     DEPENDS ${source} VERBATIM)
  list(APPEND pv_manual_pages ${packed})
endforeach()
add_custom_target(pv_manual_pages ALL DEPENDS ${pv_manual_pages})
install(FILES ${pv_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/org.photo_vantor.PhotoVantor.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_PACKAGE_NAME photo-vantor)
set(CPACK_PACKAGE_VENDOR "Photo Vantor")
set(CPACK_PACKAGE_CONTACT "Photo Vantor <packages@photo-vantor.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "retouch photographs one by one and save them in batches")
set(CPACK_PACKAGE_DESCRIPTION
    "Photo Vantor records each retouch (resize, rotate, mirror, crop, border and frame, colour, \
text) as an action of the image's script and writes every image of a set as JPEG, PNG, BMP, \
WebP or AVIF; it opens HEIC, AVIF, JPEG XL and camera raw photographs too. photo-vantor-batch \
runs scripts, or actions given on its command line, over lists and folders of pictures without a \
screen, on every core, or in shares on a cluster.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Fonts the text action falls back on, and Qt's own translations of its dialogs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.photo-vantor.example")
set(CPACK_STRIP_FILES ON)
include(CPack)
