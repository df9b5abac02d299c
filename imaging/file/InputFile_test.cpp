// A FIFO, a device or a folder named as a picture (in a script file, a batch
// list, on the command line) fails at once with a clear reason, in every
// reader of the program that opens a picture by its name. Each call runs on a
// thread of its own with a bound, so that a reader that blocks shows as a
// failure; the FIFO is then opened for writing and closed to free it.
#include "imaging/file/InputFile.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "imaging/file/FI_Image.h"
#include "imaging/file/JpegCodec.h"
#include "imaging/file/SafeLoad.h"

namespace fs = std::filesystem;

namespace pv {
namespace {

constexpr const char* kNotRegular = "cannot read: not a regular file";

class InputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/pv-input-XXXXXX";
        dir_ = mkdtemp(templ);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// What a reader answers for a path: whether it took the file, and its reason.
struct TAnswer {
    bool Took = false;
    std::string Reason;
};

TEST_F(InputFileTest, ANonRegularFileNamedAsAPictureFailsAtOnce) {
    const std::string fifoJpeg = File("fifo.jpg");
    const std::string fifoPng = File("fifo.png");
    ASSERT_EQ(mkfifo(fifoJpeg.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifoPng.c_str(), 0600), 0);
    const std::string folder = File("folder.jpg");
    fs::create_directory(folder);
    const std::string device = File("device.png");
    fs::create_symlink("/dev/zero", device);

    struct Reader {
        const char* name;
        std::function<TAnswer(const std::string&)> read;
        bool givesReason;  // false: a yes or no only
    };
    const Reader readers[] = {
        {"the opener itself",
         [](const std::string& p) {
             TAnswer a;
             TStatus status;
             std::FILE* f = OpenInputFile(p, &status);
             a.Took = f != nullptr;
             a.Reason = status.Detail;
             EXPECT_EQ(status.Code, a.Took ? TStatusCode::Ok : TStatusCode::CannotRead);
             if (f) std::fclose(f);
             return a;
         },
         true},
        {"the JPEG sniffer",
         [](const std::string& p) {
             return TAnswer{FileLooksLikeJpeg(p), {}};
         },
         false},
        {"the JPEG decoder",
         [](const std::string& p) {
             TBitmap32 out;
             TJpegResult r = DecodeJpegFile(p, out);
             return TAnswer{r.Ok(), r.Status.Detail};
         },
         true},
        {"the strip's thumbnail decoder",
         [](const std::string& p) {
             TBitmap32 out;
             const TStatus decoded = DecodeJpegEighth(p, out);
             return TAnswer{decoded.Ok(), decoded.Detail};
         },
         true},
        {"the safe loader",
         [](const std::string& p) {
             TSafeLoadResult r = SafeLoadDib(p);
             TAnswer a{r.Dib != nullptr, r.Status.Detail};
             if (r.Dib) FreeImage_Unload(r.Dib);
             return a;
         },
         true},
        {"a picture loaded for the screen",
         [](const std::string& p) {
             TFI_Image image;
             const TStatus loaded = image.LoadFromFile(p);
             return TAnswer{loaded.Ok(), loaded.Detail};
         },
         true},
        {"a picture loaded by the batch",
         [](const std::string& p) {
             TFI_Image image;
             const TStatus loaded = image.LoadPixelsFromFile(p);
             return TAnswer{loaded.Ok(), loaded.Detail};
         },
         true},
        {"the whole-file reader",
         [](const std::string& p) {
             std::vector<std::uint8_t> bytes;
             return TAnswer{ReadWholeFile(p, bytes), {}};
         },
         false},
        {"the JPEG header reader",
         [](const std::string& p) {
             std::vector<std::uint8_t> bytes;
             return TAnswer{ReadJpegHeader(p, bytes), {}};
         },
         false},
    };
    struct Target {
        const char* name;
        std::string path;
        bool fifo;
    };
    const Target targets[] = {{"a FIFO named .jpg", fifoJpeg, true},
                              {"a FIFO named .png", fifoPng, true},
                              {"a device", device, false},
                              {"a folder", folder, false}};
    for (const Reader& reader : readers) {
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(reader.name) + ", " + target.name);
            auto pending = std::async(std::launch::async, reader.read, target.path);
            if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                ADD_FAILURE() << "still waiting after 30 s";
                if (target.fifo) {
                    // A writer that comes and goes frees the reader.
                    const int w = open(target.path.c_str(), O_WRONLY | O_NONBLOCK);
                    if (w >= 0) close(w);
                }
            }
            const TAnswer answer = pending.get();
            EXPECT_FALSE(answer.Took);
            if (reader.givesReason) {
                EXPECT_EQ(answer.Reason, kNotRegular);
            }
        }
    }
}

}  // namespace
}  // namespace pv
