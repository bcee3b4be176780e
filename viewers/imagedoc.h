// The image editor's document: one picture, the project's overlay objects
// and the optimisation settings. Opens plain image files and reads project
// files (*.VRO), which it flattens into one picture at once; it has no
// writer, so Save and Save As are refused. Commands on the whole picture or
// the selection (Undo, Redo, Flip, Mirror, Rotate), Reload and Send.
//
// Threads: the user-interface thread's; file events arrive there through
// a message window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/docframes.h"
#include "core/fileevent.h"
#include "platform/base/archive.h"
#include "viewers/dibimage.h"
#include "viewers/optimizesettings.h"
#include "viewers/sprite.h"

namespace viewers {

inline constexpr std::uint32_t kProjectMagic = 11560;
inline constexpr int kProjectFileType = 200;

// Commands of the document.
inline constexpr win::UINT kCmdUndo = 57643;
inline constexpr win::UINT kCmdRedo = 57644;
inline constexpr win::UINT kCmdFlip = 33002;
inline constexpr win::UINT kCmdMirror = 33001;
inline constexpr win::UINT kCmdRotate = 43677;
inline constexpr win::UINT kCmdReload = 41355;
inline constexpr win::UINT kCmdSend = 43821;
inline constexpr win::UINT kCmdFileSave = 57603;
inline constexpr win::UINT kCmdFileSaveAs = 57604;

// The picture from `picture` and every sprite over `rect` (the whole
// picture when null) into `offscreen`, which has the picture's size; the
// list's head is drawn last.
void ComposeInto(const CDibImage& picture, const CSpriteList& sprites, CDibImage* offscreen, const win::RECT* rect);

class CImageDoc : public ::CImageDoc, public CFileEvent {
public:
    CImageDoc();
    ~CImageDoc() override;

    win::BOOL OnOpenDocument(const char* path) override;
    void DeleteContents();
    void OnFileEvent(win::DWORD flags, const char* path) override;
    // Project files: false for a file that cannot be read as one (the
    // message of a wrong magic has been shown).
    bool ReadProject(win::CArchiveReader& archive);

    // Commands and their menu states; FALSE for an id the document does not know.
    win::BOOL OnCommand(win::UINT id);
    win::BOOL OnUpdateCommand(win::UINT id, win::BOOL* enabled, std::string* text);
    std::string UndoMenuText() const;
    std::string RedoMenuText() const;
    int Reload(const std::string& path);

    // Views hear hint 1 with the picture after every picture change.
    using UpdateSink = std::function<void(int hint, CDibImage* picture)>;
    void AddUpdateSink(void* owner, UpdateSink sink);
    void RemoveUpdateSink(void* owner);
    void UpdateAllViews(int hint);
    // The first view's fit-to-window flag, set from the option at each open.
    std::function<void(bool)> SetFitToWindow;

    CDibImage Image;
    COptimizeDlg* OptimizeDialog = nullptr;
    CSpriteList Sprites;
    std::uint32_t FileSize = 0;
    std::uint16_t FileType = 0;
    std::string HandoverPath, HandoverText;

private:
    class Notifier;
    void Watch(const std::string& path);
    void Unwatch(const std::string& path);
    void Flatten();
    int RunPictureCommand(int (CDibImage::*operation)(), win::UINT failure);
    std::vector<std::pair<void*, UpdateSink>> m_sinks;
    std::unique_ptr<Notifier> m_notifier;
    std::string m_watched;
    bool m_asking = false;
};

} // namespace viewers
