// The file manager's option variables and their values before any load.
#include "filemanager/viewoptions.h"

// Defines the option variables and gives them their starting values at program start. The numbers
// begin as zero and the strings empty; then the constant at the end of the file calls
// ResetViewOptions during static initialisation. That constant must stay below the strings, since
// initialisation within one source file follows the order of definition. Static initialisers in
// other source files cannot rely on these values being set yet.
std::string g_optViewFileName;
std::string g_optViewSearchFolderName;
int g_optViewSearchSize;
int g_optViewSearchUnit;
int g_optViewSearchFlag;

int g_optViewNoPreview;
int g_optViewNoZipPreview;
int g_optViewNoFtpPreview;
int g_optViewSize;
int g_optViewUnit;
int g_optViewLimit;
std::int64_t g_viewOpenSizeLimit;
std::int16_t g_optViewNumberOfView;

int g_optViewResizeAviWindow;
int g_optViewReadOnly;
int g_optViewFontColor;
int g_optViewSpeed;
int g_optViewRepeat;
int g_optViewColor;
int g_optViewCropImageX;
int g_optViewCropImageY;
int g_optViewWrap;
int g_optViewTextWrap;
int g_optViewSoundOff;
int g_optViewUndoLevel;
int g_optViewDithering;
int g_optViewPaletteType;
int g_optViewAntialiasingLine;
int g_optViewFreehand;
int g_optViewGrid;
int g_optViewSkipType;
std::string g_optViewSkipFile;
int g_optViewEditorLimit;

int g_optFillMethod;
int g_optFillFuzz;
int g_optLineSize;
int g_optPencilSize;

int g_optDownloadType;
std::string g_optDownloadFolder;

int g_optPublishPreview;
int g_optPublishOpen;
int g_optPublishFolder;
int g_optClearHistory;

// Assigns every variable defined above, because a later call must also overwrite loaded values. A
// new option needs its line here too.
void ResetViewOptions() {
    // The values the first idle load falls back to; the search folder's
    // drive root is the file-system root here.
    g_optViewFileName = "*.*";
    g_optViewSearchFolderName = "/";
    g_optViewSearchSize = 0;
    g_optViewSearchUnit = 0;
    g_optViewSearchFlag = 4;

    g_optViewNoPreview = 1;
    g_optViewNoZipPreview = 1;
    g_optViewNoFtpPreview = 1;
    g_optViewSize = 0;
    g_optViewUnit = 0;
    g_optViewLimit = 0;
    // Set directly rather than computed from the size, unit and limit above, so a change to those
    // defaults must be carried over here.
    g_viewOpenSizeLimit = 0;
    g_optViewNumberOfView = 1;

    g_optViewResizeAviWindow = 0;
    g_optViewReadOnly = 0;
    g_optViewFontColor = 0;
    g_optViewSpeed = 8;
    g_optViewRepeat = 0;
    g_optViewColor = 0;
    g_optViewCropImageX = 0;
    g_optViewCropImageY = 0;
    g_optViewWrap = 1;
    g_optViewTextWrap = 0;
    g_optViewSoundOff = 0;
    g_optViewUndoLevel = 32;
    g_optViewDithering = 0;
    g_optViewPaletteType = 2;
    g_optViewAntialiasingLine = 1;
    g_optViewFreehand = 1;
    g_optViewGrid = 0;
    g_optViewSkipType = 1;
    g_optViewSkipFile = "*.swp;pagefile.sys;";
    g_optViewEditorLimit = 0;

    g_optFillMethod = 2;
    g_optFillFuzz = 0;
    g_optLineSize = 1;
    g_optPencilSize = 1;

    g_optDownloadType = 0;
    // Type 0 uses the local tree's folder, so no fixed folder is needed; clearing drops one set
    // earlier.
    g_optDownloadFolder.clear();

    g_optPublishPreview = 1;
    g_optPublishOpen = 1;
    g_optPublishFolder = 1;
    g_optClearHistory = 0;
}

namespace {
// Initial values come from the same place as a reset, so the two never drift.
const bool g_viewOptionsInitialised = (ResetViewOptions(), true);
} // namespace
