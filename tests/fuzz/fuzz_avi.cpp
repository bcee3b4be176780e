// AVI files: the video stream's frames as a player steps through them
// (first, second, last and one past), and the size query of the thumbnails.
#include "platform/media/avifile.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(avi) {
    using namespace win;
    const char* path = hrbl::fuzz::InputFile(data, size, ".avi").c_str();
    RECT source{};
    LONG frames = 0;
    QueryAviVideo(path, &source, &frames);
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path, OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK)
        return;
    PAVISTREAM stream = nullptr;
    if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == AVIERR_OK) {
        const LONG length = AVIStreamLength(stream);
        if (PGETFRAME getter = AVIStreamGetFrameOpen(stream, nullptr)) {
            for (LONG at : {LONG(0), LONG(1), LONG(3), length - 1, length})
                AVIStreamGetFrame(getter, at);
            AVIStreamGetFrameClose(getter);
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
}
