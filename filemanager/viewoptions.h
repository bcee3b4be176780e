// The file manager's option variables: viewer, search, print, media, text,
// image-editor, download and publish options of the profile (mostly section
// "Default"), with the values they hold before the first idle moment loads
// them (LoadProgramOptions). The options save of the application core writes
// them back.
//
// Threads: written on the user-interface thread; read there and by the
// viewers it runs.
#pragma once

#include <cstdint>
#include <string>

// Search record ("Default" "file name", "search folder name", "search size",
// "search unit", "search flag").
extern std::string g_optViewFileName;
extern std::string g_optViewSearchFolderName;
extern int g_optViewSearchSize;
extern int g_optViewSearchUnit;
extern int g_optViewSearchFlag;

// Previews and the open-size limit.
extern int g_optViewNoPreview;
extern int g_optViewNoZipPreview;
extern int g_optViewNoFtpPreview;
extern int g_optViewSize;
extern int g_optViewUnit;
extern int g_optViewLimit;
// Bytes; 0 = no limit. Derived from "view size", "view unit" and "view limit".
extern std::int64_t g_viewOpenSizeLimit;
extern std::int16_t g_optViewNumberOfView;

// Media, text and image viewers.
extern int g_optViewResizeAviWindow;
extern int g_optViewReadOnly;
extern int g_optViewFontColor;
extern int g_optViewSpeed;
extern int g_optViewRepeat;
extern int g_optViewColor;
extern int g_optViewCropImageX;
extern int g_optViewCropImageY;
extern int g_optViewWrap;
extern int g_optViewTextWrap;
extern int g_optViewSoundOff;
extern int g_optViewUndoLevel;
extern int g_optViewDithering;
extern int g_optViewPaletteType;
extern int g_optViewAntialiasingLine;
extern int g_optViewFreehand;
extern int g_optViewGrid;
extern int g_optViewSkipType;
extern std::string g_optViewSkipFile;
extern int g_optViewEditorLimit;

// Image editor tools ("fill", "line", "pencil").
extern int g_optFillMethod;
extern int g_optFillFuzz;
extern int g_optLineSize;
extern int g_optPencilSize;

// "Download" "Type" (0 the local tree's folder, 1 ask, 2 the fixed folder)
// and "Folder".
extern int g_optDownloadType;
extern std::string g_optDownloadFolder;

// "Publish" and "Options" "Clear History".
extern int g_optPublishPreview;
extern int g_optPublishOpen;
extern int g_optPublishFolder;
extern int g_optClearHistory;

// Puts every variable above back to its value before any load.
void ResetViewOptions();
