// CBriskBHexDoc: the hex viewer's document. It holds the whole file in one
// block (its size 32 bits: a larger file is refused at open) and,
// while the program's file-watch option is on, watches its path for outside
// changes. Saving replaces the file atomically, so a failed save leaves the
// old file whole.
//
// The block is malloc'ed, or, for a large file, the file mapped
// copy-on-write under a read lease (CLeasedMapping), so that a gigabyte
// opens without being copied; when another program is about to change the
// file, the mapping is copied into a malloc'ed block first. Edits that
// change the size hand the document a new block (ReplaceBlock).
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
#include "viewers/leasedmapping.h"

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

    // The data block and its size; the views edit the bytes in place.
    std::uint8_t* m_pData = nullptr;
    std::uint32_t m_nSize = 0;
    // Takes a malloc'ed block of that size in place of the current one.
    void ReplaceBlock(std::uint8_t* block, std::uint32_t size);
    // The block is the file's mapping (for tests and figures).
    bool IsMapped() const { return m_pMapping && m_pMapping->IsOpen(); }
    // Files from this size on are mapped rather than read.
    static constexpr std::uint64_t kMapFromSize = 16u << 20;

    // The views of the document's frames.
    void UpdateAllViews();

private:
    class Notifier;
    // Reads the whole file into a new block; false leaves the old one.
    bool ReadFile(const std::string& path);
    void Watch(const std::string& path);
    void Unwatch(const std::string& path);

    // The mapping becomes a block of our own.
    void CopyOutMapping();

    std::unique_ptr<Notifier> m_pNotifier;
    std::unique_ptr<CLeasedMapping> m_pMapping; // while the block is the file's mapping
    bool m_bModified = false;
    bool m_bAsking = false; // the reload question is open: later reports wait for its answer
};

// Command ids of the document.
inline constexpr win::UINT kHexQuickPublishCommand = 43785;
inline constexpr win::UINT kHexSendCommand = 43821;
inline constexpr win::UINT kFileSaveCommand = 57603;
inline constexpr win::UINT kFileSaveAsCommand = 57604;
