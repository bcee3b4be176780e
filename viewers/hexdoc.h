// CBriskBHexDoc: the hex viewer's document. It holds the whole file in one
// block (malloc'ed, its size 32 bits: a larger file is refused at open) and,
// while the program's file-watch option is on, watches its path for outside
// changes. Saving replaces the file atomically, so a failed save leaves the
// old file whole.
//
// Threads: the document lives on the GUI thread, the only thread that
// touches the block. The watcher's reports reach the document through its
// notify window, so the question and the reload run on the GUI thread too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/docframes.h"
#include "core/fileevent.h"

class CHexView;

class CBriskBHexDoc : public CHrblDocument, public CFileEvent {
public:
    CBriskBHexDoc();
    ~CBriskBHexDoc() override;

    win::BOOL OnOpenDocument(const char* path) override;
    // Writes the block to the path (atomically); "File %s cannot be saved." on failure.
    virtual win::BOOL OnSaveDocument(const char* path);
    // Frees the block; size 0.
    virtual void DeleteContents();
    void OnFileEvent(win::DWORD flags, const char* path) override;

    // The standard save: to the path unless it is empty or the file is
    // read-only (then the Save As dialog); clears the modified flag.
    win::BOOL DoFileSave();
    win::BOOL DoSaveAs();
    win::BOOL SaveModified() override;
    win::BOOL IsModified() const override { return m_bModified ? win::TRUE : win::FALSE; }
    void SetModifiedFlag(bool modified = true) { m_bModified = modified; }

    // Quick Publish is offered while the document knows its account.
    bool CanQuickPublish() const { return !m_strAccountPath.empty(); }
    void OnQuickPublish();
    void OnSend();

    // The data block and its size; the views edit them in place.
    std::uint8_t* m_pData = nullptr;
    std::uint32_t m_nSize = 0;

    // The views of the document's frames.
    void UpdateAllViews();

private:
    class Notifier;
    // Reads the whole file into a new block; false leaves the old one.
    bool ReadFile(const std::string& path);
    void Watch(const std::string& path);
    void Unwatch(const std::string& path);

    std::unique_ptr<Notifier> m_pNotifier;
    bool m_bModified = false;
};

// Command ids of the document.
inline constexpr win::UINT kHexQuickPublishCommand = 43785;
inline constexpr win::UINT kHexSendCommand = 43821;
inline constexpr win::UINT kFileSaveCommand = 57603;
inline constexpr win::UINT kFileSaveAsCommand = 57604;
