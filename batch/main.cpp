// photo-vantor-batch: runs saved scripts over their images without a screen.
#include <cstdio>
#include <cstring>

#include "pvversion.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("photo-vantor-batch %s\n", PV_FILE_VERSION);
            return 0;
        }
    }
    std::fprintf(stderr, "usage: photo-vantor-batch [options] SCRIPT.tvxScript\n");
    return 2;
}
