// The document templates and the dispatch of a file to the window its type
// selects, with reuse, the fallback chain and the window limit.
#include "core/docdispatch.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include <QMdiSubWindow>
#include <QPlainTextEdit>

#include "archives/services.h"
#include "core/app.h"
#include "core/corestrings.h"
#include "core/docframes.h"
#include "core/appservices.h"
#include "core/fileclass.h"
#include "core/htmlview.h"
#include "core/fileutil.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/uiresources.h"
#include "editors/services.h"
#include "filemanager/services.h"
#include "filemanager/viewoptions.h"
#include "platform/base/modal.h"
#include "platform/base/regularfile.h"
#include "platform/base/resources.h"
#include "shared/viewercontext.h"
#include "viewers/services.h"

namespace {

// Builds one document template for each kind of window and routes a file to one of them by its
// type code, handing back the opened document or null. CreateDocumentTemplates has to run first,
// because an opener that finds no template answers null. OpenDocumentByType checks the file, puts
// the code into the shared context, reuses or closes a window already showing the file and then
// calls an opener. The openers read the code back through ContextType and stamp it on document and
// frame, where the next call looks for it. Views come from the editor and viewer services, with a
// placeholder where a service answers null, and a file that its opener cannot show goes to the hex
// viewer.
const win::StringEntry kDocumentStrings[] = {
    {65193, "This file or folder %s does not exist."},
    {65225, "The file is in the specified types to be skipped. "},
    {65226, "The file size is above the specified limit for the editor. "},
    {40027, "Word 6 Document"},
    {40028, "Language Text - Syntax Editor"},
    {40029, "Rich Text Document"},
    {40031, "HTML - HTML Editor"},
    {40033, "Active Server Page - HTML Editor"},
    {40032, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<HTML>\n<HEAD>\n<TITLE></TITLE>\n"
            "<META NAME=\"GENERATOR\" CONTENT=\"Harborline\">\n</HEAD>\n<BODY>\n\n</BODY>\n</HTML>\n"},
};

// The code of the file being opened: the shared context's when it exists.
FileTypeCode g_contextTypeFallback = 0;
FileTypeCode ContextType() {
    return g_pViewerContext ? g_pViewerContext->FileType : g_contextTypeFallback;
}
// Writes both places, so ContextType still answers the last code set here if the shared context
// goes away between two calls.
void SetContextType(FileTypeCode code) {
    g_contextTypeFallback = code;
    if (g_pViewerContext)
        g_pViewerContext->FileType = code;
}

// A document's first frame stands for its window. Null comes back for a null document, one without
// frames or a frame of another class, so callers test only this result.
CDocFrame* FirstFrame(win::CDocument* document) {
    if (!document || document->Frames().empty())
        return nullptr;
    return dynamic_cast<CDocFrame*>(document->Frames().front());
}

// The frame's copy is what OpenDocumentByType later compares with the new code to see whether a
// reused window needs refreshing. A null document passes through without effect, so openers call
// this without checking what OpenWith gave them.
void RecordType(win::CDocument* document, FileTypeCode code) {
    if (auto* doc = dynamic_cast<CHrblDocument*>(document))
        doc->m_nFileType = code;
    if (CDocFrame* frame = FirstFrame(document))
        frame->m_nFileType = code;
}

// A view of the kind its subsystem makes, or the stand-in.
bool AddEditorOrPlaceholder(win::CMDIChildWnd* frame, EditorViewKind kind, CPlaceholderView::Mode mode,
                            const std::string& path) {
    if (win::HWND view = Editors().CreateEditorView(kind, frame->m_hWnd)) {
        frame->AddView(view);
        return true;
    }
    return CPlaceholderView::Create(frame, mode, path) != nullptr;
}

bool AddViewerOrPlaceholder(win::CMDIChildWnd* frame, ViewerViewKind kind, const std::string& path) {
    if (win::HWND view = Viewers().CreateViewerView(kind, frame->m_hWnd)) {
        frame->AddView(view);
        return true;
    }
    return CPlaceholderView::Create(frame, CPlaceholderView::Mode::Hex, path) != nullptr;
}

// The two lambdas make a new document and a new frame each time the template asks for one. The
// template itself belongs to m_pDocTemplates and is freed by DeleteDocumentTemplates.
template <class Doc, class Frame>
win::CMultiDocTemplate* MakeTemplate(win::CMultiDocTemplate::ViewFactory views) {
    return new win::CMultiDocTemplate(
        kDocumentResourceId, [] { return new Doc; }, [] { return new Frame; }, std::move(views));
}

// The HTML frame's preview pane, gone with its window.
class CFramePreviewView : public CMyView {
    // MakeHtmlPreview gives out only the window handle, so nobody else holds a pointer to free. No
    // member may be touched after this.
    void PostNcDestroy() override { delete this; }
};

win::HWND MakeHtmlPreview(win::CMDIChildWnd* frame, win::HWND editor, const std::string& path) {
    auto* view = new CFramePreviewView;
    if (!view->Create(frame->m_hWnd)) {
        // Deleted by hand only on this path; once the window exists, PostNcDestroy does it.
        delete view;
        return nullptr;
    }
    // Path and editor are set before OnInitialUpdate, so both are in place when the view is first
    // filled.
    view->SetDocumentPath(path);
    view->SetEditorView(editor);
    view->OnInitialUpdate();
    return view->m_hWnd;
}

} // namespace

// Returned by reference so that a caller can assign a factory. The slot is empty until then, and
// the HTML template tests it each time a frame gets its panes, so a factory set later serves the
// next HTML window.
std::function<win::HWND(win::HWND frame)>& HtmlPreviewViewFactory() {
    static std::function<win::HWND(win::HWND)> factory;
    return factory;
}

// The file is opened once just to tell an unreadable file (-1) from one that does not match (0),
// since FileStartsWith answers FALSE for both. A null path also gives -1.
int IsRtfFile(const char* path) {
    std::FILE* file = path ? win::OpenRegularStream(path) : nullptr;
    if (!file)
        return -1;
    std::fclose(file);
    return FileStartsWith(path, "{\\rtf", 5) ? 1 : 0;
}

win::BOOL FileStartsWith(const char* path, const void* bytes, std::size_t count) {
    std::FILE* file = path ? win::OpenRegularStream(path) : nullptr;
    if (!file)
        return win::FALSE;
    std::string head(count, '\0');
    // A file shorter than count fails on the length alone: 3 bytes read for a 5-byte mark give
    // FALSE without a comparison. A count of 0 gives TRUE for any file that opens.
    std::size_t got = std::fread(head.data(), 1, count, file);
    std::fclose(file);
    return got == count && std::memcmp(head.data(), bytes, count) == 0 ? win::TRUE : win::FALSE;
}

// ---- templates

void CBriskBApp::CreateDocumentTemplates() {
    win::RegisterStringTable(CoreModule(), kDocumentStrings);
    // Frees the templates of an earlier call, whose pointers the assignments below would otherwise
    // overwrite.
    DeleteDocumentTemplates();
    // The view factories run long after this method has returned, so they capture this helper by
    // value; a reference to the local would dangle.
    auto path = [](win::CDocument* doc) { return doc->GetPathName(); };
    m_pDocTemplates[kPreviewTemplate] = MakeTemplate<CBriskBDoc, CDockChildWnd>(
        [path](win::CDocument* doc, win::CMDIChildWnd* frame) {
            return AddViewerOrPlaceholder(frame, ViewerViewKind::Preview, path(doc)) ? win::TRUE : win::FALSE;
        });
    m_pDocTemplates[kRichTextTemplate] = MakeTemplate<CWordPadDoc, CDockChildWnd>(
        [path](win::CDocument* doc, win::CMDIChildWnd* frame) -> win::BOOL {
            if (win::HWND view = Editors().CreateEditorView(EditorViewKind::RichText, frame->m_hWnd)) {
                frame->AddView(view);
                return win::TRUE;
            }
            // Without the rich-text editor a document shows read-only in the quick-view pane.
            if (win::HWND pane = Viewers().CreateViewerView(ViewerViewKind::Preview, frame->m_hWnd)) {
                // The pane goes in empty. OpenInRichTextEditor recognises it by its view kind and
                // then has it load the file.
                frame->AddView(pane);
                return win::TRUE;
            }
            return CPlaceholderView::Create(frame, CPlaceholderView::Mode::Text, path(doc)) != nullptr;
        });
    m_pDocTemplates[kTextTemplate] = MakeTemplate<CRiduZadDoc, CLangChildWnd>(
        [path](win::CDocument* doc, win::CMDIChildWnd* frame) {
            return AddEditorOrPlaceholder(frame, EditorViewKind::TextEditor, CPlaceholderView::Mode::Text,
                                          path(doc));
        });
    m_pDocTemplates[kHtmlTemplate] = MakeTemplate<CRiduZadDoc, CHtmlChildWnd>(
        [path](win::CDocument* doc, win::CMDIChildWnd* frame) -> win::BOOL {
            // The cast relies on this template making CHtmlChildWnd frames; a frame class put in
            // its place must be a CSplitFrame too.
            auto* split = static_cast<CSplitFrame*>(frame);
            win::HWND editor = Editors().CreateEditorView(EditorViewKind::TextEditor, frame->m_hWnd);
            if (!editor) {
                auto* stand = CPlaceholderView::Create(frame, CPlaceholderView::Mode::Text, path(doc));
                if (!stand)
                    return win::FALSE;
                editor = stand->m_hWnd;
                frame->RemoveView(editor);
            }
            win::HWND preview = HtmlPreviewViewFactory() ? HtmlPreviewViewFactory()(frame->m_hWnd)
                                                         : MakeHtmlPreview(frame, editor, path(doc));
            // The orientation comes from LoadSplitOptions in the frame's OnCreateFrame, so the
            // frame must be created before its views. A null preview is skipped by CreatePanes and
            // the editor fills the window.
            return split->CreatePanes(editor, preview, split->m_nOrientation) ? win::TRUE : win::FALSE;
        });
    // The hex document and its view are the viewers'; the stand-ins serve
    // until they are installed.
    m_pDocTemplates[kHexTemplate] = new win::CMultiDocTemplate(
        kDocumentResourceId,
        []() -> win::CDocument* {
            // The class of this document is the service's choice, so OpenDocumentByType recognises
            // a hex window by its template and not by a cast.
            if (win::CDocument* doc = Viewers().CreateViewerDocument(ViewerViewKind::Hex))
                return doc;
            return new CHexPlaceholderDoc;
        },
        [] { return new CDockChildWnd; },
        [path](win::CDocument* doc, win::CMDIChildWnd* frame) {
            return AddViewerOrPlaceholder(frame, ViewerViewKind::Hex, path(doc)) ? win::TRUE : win::FALSE;
        });
    m_pDocTemplates[kImageTemplate] = new win::CMultiDocTemplate(
        kDocumentResourceId,
        []() -> win::CDocument* {
            // OpenDocumentByType takes a window for an image window by casting its document to
            // CImageDoc, so a document from the service is reused as one only if it derives from
            // that class.
            if (win::CDocument* doc = Viewers().CreateViewerDocument(ViewerViewKind::Image))
                return doc;
            return new CImageDoc;
        },
        [] { return new CDockChildWnd; },
        [path](win::CDocument* doc, win::CMDIChildWnd* frame) {
            return AddViewerOrPlaceholder(frame, ViewerViewKind::Image, path(doc)) ? win::TRUE : win::FALSE;
        });
    m_pDocTemplates[kResourceTemplate] = MakeTemplate<CResviewerDoc, CResFrame>(
        [path](win::CDocument* doc, win::CMDIChildWnd* frame) -> win::BOOL {
            auto* split = static_cast<CSplitFrame*>(frame);
            win::HWND tree = Viewers().CreateViewerView(ViewerViewKind::ResourceTree, frame->m_hWnd);
            // The detail view is asked for only when there is a tree to drive it; otherwise a
            // single placeholder fills the split.
            win::HWND view = tree ? Viewers().CreateViewerView(ViewerViewKind::ResourceView, frame->m_hWnd) : nullptr;
            if (!tree) {
                auto* stand = CPlaceholderView::Create(frame, CPlaceholderView::Mode::Hex, path(doc));
                if (!stand)
                    return win::FALSE;
                tree = stand->m_hWnd;
                frame->RemoveView(tree);
            }
            return split->CreatePanes(tree, view, split->m_nOrientation) ? win::TRUE : win::FALSE;
        });
    if (g_pMainFrame)
        win::CMultiDocTemplate::SetMDIFrame(g_pMainFrame);
    // The link holds this application object, so it must not be called after the object is gone.
    // The cast to unsigned keeps all 32 bits of the type, including the upper half that
    // OpenInPreview hands to ListArchive.
    TheMainFrameLinks().openDocumentByType = [this](const std::string& file, const std::string& display, int kind,
                                                    int type, const std::string& account) {
        OpenDocumentByType(file, display, kind, static_cast<std::uint32_t>(type), 0, account);
    };
}

void CBriskBApp::DeleteDocumentTemplates() {
    // The slots are set to null, so the openers answer null afterwards and a second call finds
    // nothing to delete.
    for (auto*& tmpl : m_pDocTemplates) {
        delete tmpl;
        tmpl = nullptr;
    }
}

// Asks the templates in array order and stops at the first that has the path open. When none has,
// the caller's document pointer is left as it was, so it should be null beforehand.
win::CMultiDocTemplate* CBriskBApp::FindOpenDocument(const std::string& path, win::CDocument** document) {
    for (win::CMultiDocTemplate* tmpl : m_pDocTemplates) {
        if (!tmpl)
            continue;
        win::CDocument* match = nullptr;
        if (tmpl->MatchDocType(path.c_str(), match) == win::DocMatch::YesAlreadyOpen) {
            if (document)
                *document = match;
            return tmpl;
        }
    }
    return nullptr;
}

// Destroys the window directly instead of closing it by WM_CLOSE, the message on which
// CDocFrame::WindowProc notes the rectangle of the last frame.
void CBriskBApp::CloseDocumentFrame(win::CMDIChildWnd* frame) {
    if (frame)
        frame->DestroyWindow();
}

// ---- openers

namespace {

win::CDocument* OpenWith(win::CMultiDocTemplate* tmpl, const std::string& path, const std::string& displayPath,
                         int openKind, const std::string& accountPath) {
    if (!tmpl)
        return nullptr;
    win::CDocument* document = tmpl->OpenDocumentFile(path.c_str(), win::TRUE);
    // A document whose template could give it no view counts as not opened, so that the caller
    // moves on to its next choice.
    if (!document || !document->GetFirstView())
        return nullptr;
    // For kind 4 the path is a local copy and displayPath the remote file, so the remote name and
    // the account path are kept on the document. For other kinds neither is stored.
    if (openKind == 4) {
        if (auto* doc = dynamic_cast<CHrblDocument*>(document)) {
            doc->m_strRemoteName = displayPath;
            doc->m_strAccountPath = accountPath;
        }
        // The window shows the remote name of a downloaded copy.
        if (CDocFrame* frame = FirstFrame(document); frame && frame->SubWindow())
            frame->SubWindow()->setWindowTitle(QString::fromStdString(displayPath));
    }
    return document;
}

void ShowBars(win::CDocument* document, int kind) {
    // Frames of other classes are passed over; the text and HTML frames make their bar in
    // OnCreateFrame instead.
    if (auto* frame = dynamic_cast<CDockChildWnd*>(FirstFrame(document)))
        frame->ShowBarsForType(kind);
}

// Takes a document that its view refused out of its template and closes its window.
void DropDocument(win::CDocument* document) {
    if (!document)
        return;
    // Taken out of the template first, so a search by path cannot find a document whose window is
    // going. This matters because OpenInPreview opens the same path in the hex viewer right
    // afterwards.
    if (win::CMultiDocTemplate* tmpl = document->GetDocTemplate())
        tmpl->RemoveDocument(document);
    // Only a document without a frame is deleted directly; otherwise the window is destroyed and
    // the document is not touched again here.
    if (CDocFrame* frame = FirstFrame(document))
        frame->DestroyWindow();
    else
        delete document;
}

} // namespace

// Also serves when the HTML editor fails and for plain files that do not look binary. The recorded
// code stays the requested one, so a text window may carry kHtml.
win::CDocument* CBriskBApp::OpenInTextEditor(const std::string& path, const std::string& displayPath, int openKind,
                                             const std::string& accountPath) {
    win::CDocument* document = OpenWith(m_pDocTemplates[kTextTemplate], path, displayPath, openKind, accountPath);
    RecordType(document, ContextType());
    return document;
}

win::CDocument* CBriskBApp::OpenInHtmlEditor(const std::string& path, const std::string& displayPath, int openKind,
                                             const std::string& accountPath) {
    win::CDocument* document = OpenWith(m_pDocTemplates[kHtmlTemplate], path, displayPath, openKind, accountPath);
    RecordType(document, ContextType());
    return document;
}

// Serves as the last resort of other openers too. It then records the context's code and not kHex,
// which lets OpenDocumentByType find the window again under that code.
win::CDocument* CBriskBApp::OpenInHexViewer(const std::string& path, const std::string& displayPath, int openKind,
                                            const std::string& accountPath) {
    win::CDocument* document = OpenWith(m_pDocTemplates[kHexTemplate], path, displayPath, openKind, accountPath);
    RecordType(document, ContextType());
    ShowBars(document, 2);
    return document;
}

win::CDocument* CBriskBApp::OpenInImageEditor(const std::string& path, const std::string& displayPath, int openKind,
                                              const std::string& accountPath) {
    win::CDocument* document = OpenWith(m_pDocTemplates[kImageTemplate], path, displayPath, openKind, accountPath);
    RecordType(document, ContextType());
    ShowBars(document, 0);
    return document;
}

win::CDocument* CBriskBApp::OpenInResourceViewer(const std::string& path, const std::string& displayPath,
                                                 int openKind, const std::string& accountPath) {
    // Set before OpenWith, so the name is in place while the document and its panes are being
    // created.
    g_szResourceFileName = displayPath;
    win::CDocument* document =
        OpenWith(m_pDocTemplates[kResourceTemplate], path, displayPath, openKind, accountPath);
    // RecordType is not used here because the two marks may differ: the document takes the
    // context's code, while the frame is marked kResources in any case.
    if (auto* doc = dynamic_cast<CHrblDocument*>(document))
        doc->m_nFileType = ContextType();
    if (CDocFrame* frame = FirstFrame(document))
        frame->m_nFileType = filetype::kResources;
    return document;
}

// The content decides over the requested code: a file starting with "{\rtf" becomes kRtf even when
// it was passed as another document type. If the template had to use the quick-view pane, that
// pane loads the file here; when it refuses, the result is null and OpenDocumentByType turns to
// the hex viewer.
win::CDocument* CBriskBApp::OpenInRichTextEditor(const std::string& path, const std::string& displayPath,
                                                 int openKind, const std::string& accountPath) {
    // A file that cannot be read counts as RTF, as any non-zero answer does.
    if (IsRtfFile(path.c_str()) != 0)
        SetContextType(filetype::kRtf);
    win::CDocument* document =
        OpenWith(m_pDocTemplates[kRichTextTemplate], path, displayPath, openKind, accountPath);
    if (win::HWND view = document ? document->GetFirstView() : nullptr;
        view && Viewers().GetViewerViewKind(view) == ViewerViewKind::Preview &&
        !Viewers().PreviewOpenFile(view, path, displayPath, openKind, ContextType())) {
        DropDocument(document);
        return nullptr;
    }
    RecordType(document, ContextType());
    ShowBars(document, 3);
    return document;
}

win::CDocument* CBriskBApp::OpenInPreview(const std::string& path, const std::string& displayPath, int openKind,
                                          std::uint32_t type, const std::string& accountPath) {
    win::CMultiDocTemplate* preview = m_pDocTemplates[kPreviewTemplate];
    // The lower 16 bits are the type code and the upper 16 go to ListArchive. A type of
    // 0x00020005, for example, gives code 5 and passes 2.
    FileTypeCode code = static_cast<FileTypeCode>(type & 0xFFFF);
    win::CDocument* document = nullptr;
    if (code == filetype::kArchive) {
        // A zero answer means the file is not shown as an archive. A program file name then
        // continues below as an executable, and any other name goes to the hex viewer.
        if (Archives().ListArchive(path, static_cast<int>(type >> 16)) != 0) {
            document = OpenWith(preview, path, displayPath, openKind, accountPath);
            if (!document)
                return nullptr;
            auto* frame = dynamic_cast<CDockChildWnd*>(FirstFrame(document));
            win::HWND list = frame ? Archives().CreateArchiveListView(frame->m_hWnd) : nullptr;
            if (list)
                frame->SwitchView(list);
            RecordType(document, ContextType());
            // When the list refuses the archive, the document is dropped before the hex viewer
            // opens the same path.
            if (list && !Archives().ShowArchive(list, path, displayPath)) {
                DropDocument(document);
                return OpenInHexViewer(path, displayPath, openKind, accountPath);
            }
            return document;
        }
        // A copy, because data() on the const path would not give a writable buffer.
        std::string name = path;
        if (!IsProgramFileName(name.data()))
            return OpenInHexViewer(path, displayPath, openKind, accountPath);
        type = filetype::kExecutable;
        code = filetype::kExecutable;
        // RecordType reads the code from the context, so it has to change along with the local
        // one.
        SetContextType(code);
    }
    document = OpenWith(preview, path, displayPath, openKind, accountPath);
    if (!document)
        return nullptr;
    win::HWND view = document->GetFirstView();
    if (filetype::IsSheet(code)) {
        // A sheet shows in the spreadsheet pane, which takes the quick-view pane's place.
        auto* frame = dynamic_cast<CDockChildWnd*>(FirstFrame(document));
        win::HWND sheet = frame ? Viewers().CreateViewerView(ViewerViewKind::SpreadsheetPreview, frame->m_hWnd) : nullptr;
        // A successful SwitchView has destroyed the old pane, so its handle must be replaced
        // before the file is loaded below.
        if (sheet && frame->SwitchView(sheet))
            view = sheet;
    }
    // A placeholder read the file when it was created; only views made by a service still have to
    // be told to open it.
    if (view && !CPlaceholderView::FromHandle(view) &&
        !Viewers().PreviewOpenFile(view, path, displayPath, openKind, code)) {
        DropDocument(document);
        return OpenInHexViewer(path, displayPath, openKind, accountPath);
    }
    RecordType(document, ContextType());
    return document;
}

// ---- the dispatcher

win::CDocument* CBriskBApp::OpenDocumentByType(const std::string& path, const std::string& displayPathIn,
                                               int openKind, std::uint32_t type, int forceHex,
                                               std::string accountPath) {
    // Registered here as well, so the messages below do not depend on CreateDocumentTemplates
    // having run.
    win::RegisterStringTable(CoreModule(), kDocumentStrings);
    // Copies keep the names valid if the caller passed strings owned by a window that is closed
    // further down.
    const std::string file = path;
    const std::string displayPath = displayPathIn;
    if (!FileExists(file)) {
        char text[4400];
        std::snprintf(text, sizeof text, UiText(65193).c_str(), file.c_str());
        win::AfxMessageBox(text, win::MB_OK);
        return nullptr;
    }
    // Pipes, sockets and devices have no contents to show: opening one
    // would wait for a writer or read without end.
    if (struct stat st {}; ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return nullptr;
    // A limit of 0 or less means none, and a file exactly as large as the limit still opens.
    if (g_optViewLimit && g_viewOpenSizeLimit > 0 && GetFileSizeLow(file) > g_viewOpenSizeLimit) {
        win::AfxMessageBox(UiText(65226).c_str(), win::MB_OK);
        return nullptr;
    }
    if (g_optViewSkipType) {
        std::string name = displayPath;
        // The masks see only the last part of the display name: "/pub/a.iso" is matched as
        // "a.iso", and a name without a slash is matched whole.
        if (std::size_t slash = name.find_last_of('/'); slash != std::string::npos)
            name = name.substr(slash + 1);
        if (MatchMaskList(name.c_str())) {
            win::AfxMessageBox(UiText(65225).c_str(), win::MB_OK);
            return nullptr;
        }
    }
    // Stored only after the checks, so a refused file leaves the context as it was.
    SetContextType(static_cast<FileTypeCode>(type & 0xFFFF));

    win::CDocument* opened = nullptr;
    // Hex display skips the search for a reusable window below and leaves an already open document
    // to the template.
    if (forceHex == 1 || ContextType() == filetype::kHex) {
        SetContextType(filetype::kHex);
        opened = OpenInHexViewer(file, displayPath, openKind, accountPath);
    } else {
        // Reuse a window that shows the file, or close it when the new type
        // needs another kind of window.
        win::CDocument* open = nullptr;
        if (FindOpenDocument(file, &open) && open && open->GetFirstView()) {
            CDocFrame* frame = FirstFrame(open);
            FileTypeCode now = ContextType();
            // Passing -1 leaves the choice of maximised or normal to CDocFrame::ActivateFrame.
            // Returning from here also skips the window limit, as no window was added.
            auto activate = [&] {
                if (frame)
                    frame->ActivateFrame(-1);
                return open;
            };
            // A branch that does not return has found the window unfit for the new type, so
            // closing is the default.
            bool close = true;
            if (dynamic_cast<CRiduZadDoc*>(open)) {
                // Text and HTML windows both hold a CRiduZadDoc; only the frame's class tells them
                // apart.
                if (now == filetype::kHtml || now == filetype::kActiveServerPage) {
                    if (dynamic_cast<CHtmlChildWnd*>(frame))
                        return activate();
                } else if (filetype::IsLanguage(now)) {
                    // A change between languages keeps the window and its text and only switches
                    // the syntax colouring.
                    if (frame && frame->m_nFileType != now) {
                        Editors().SetTextTypeAndRedraw(open->GetFirstView(), filetype::LanguageIndex(now));
                        RecordType(open, now);
                    }
                    return activate();
                }
            } else if (dynamic_cast<CWordPadDoc*>(open)) {
                if (filetype::IsDocument(now)) {
                    if (frame && frame->m_nFileType != now) {
                        Editors().OnReload(open->GetFirstView());
                        RecordType(open, now);
                    }
                    return activate();
                }
            } else if (dynamic_cast<CResviewerDoc*>(open)) {
                if (now == filetype::kResources)
                    return activate();
            } else if (dynamic_cast<CImageDoc*>(open)) {
                if (filetype::IsImage(now)) {
                    if (frame && frame->m_nFileType != now) {
                        // The document is read again under its new type. A placeholder has its own
                        // copy of the contents and must be reloaded separately.
                        open->OnOpenDocument(file.c_str());
                        if (auto* stand = CPlaceholderView::FromHandle(open->GetFirstView()))
                            stand->Load(file);
                        RecordType(open, now);
                    }
                    return activate();
                }
            } else if (dynamic_cast<CBriskBDoc*>(open) || open->GetDocTemplate() == m_pDocTemplates[kHexTemplate]) {
                // Preview and hex windows are reused only for exactly the same code, because there
                // is no step here to convert what they show.
                if (frame && frame->m_nFileType == now)
                    return activate();
            } else {
                close = false; // another kind of window stays open
            }
            if (close && frame)
                CloseDocumentFrame(frame);
        }

        FileTypeCode code = ContextType();
        // A GIF is sent to the preview. The new code goes into the local for the choice below,
        // into the lower half of type for OpenInPreview and into the context for RecordType; the
        // upper half of type is kept.
        if (code == filetype::kGif) {
            code = filetype::kPreviewAsIs;
            type = (type & 0xFFFF0000u) | code;
            SetContextType(code);
        }
        if (filetype::IsDocument(code)) {
            opened = OpenInRichTextEditor(file, displayPath, openKind, accountPath);
        } else if (code == filetype::kHtml || code == filetype::kActiveServerPage) {
            opened = OpenInHtmlEditor(file, displayPath, openKind, accountPath);
            if (!opened)
                opened = OpenInTextEditor(file, displayPath, openKind, accountPath);
        } else if (filetype::IsLanguage(code)) {
            opened = OpenInTextEditor(file, displayPath, openKind, accountPath);
        } else if (code == filetype::kResources) {
            opened = OpenInResourceViewer(file, displayPath, openKind, accountPath);
            if (!opened)
                opened = OpenInPreview(file, displayPath, openKind, type, accountPath);
        } else if (code == filetype::kUnknown || code == filetype::kPlainFile) {
            // A binary file leaves opened null and so reaches the hex viewer at the end.
            if (!LooksBinary(file.c_str()))
                opened = OpenInTextEditor(file, displayPath, openKind, accountPath);
        } else if (filetype::IsImage(code) && code != filetype::kPreviewAsIs) {
            opened = OpenInImageEditor(file, displayPath, openKind, accountPath);
        } else {
            // Takes the codes left over, among them kPreviewAsIs, which the image test above
            // excludes so that GIFs get here.
            opened = OpenInPreview(file, displayPath, openKind, type, accountPath);
        }
        if (!opened)
            opened = OpenInHexViewer(file, displayPath, openKind, accountPath);
    }
    if (!opened)
        return nullptr;

    // The window limit counts the windows after the new one opened.
    if (g_optViewEditorLimit) {
        // Zero and automatic preview both mean one window. With a limit of 3, opening a fourth
        // closes the oldest. Just one window is closed per call, so lowering the option does not
        // close several at once.
        int limit = g_optViewNumberOfView;
        if (limit == 0 || g_bAutoPreview)
            limit = 1;
        if (g_nOpenDocuments > limit && g_pMainFrame)
            g_pMainFrame->CloseOldestChild();
    }
    return opened;
}

// ---- new documents

win::CDocument* CBriskBApp::NewTextDocument() {
    SetContextType(filetype::kPlainText);
    win::CMultiDocTemplate* tmpl = m_pDocTemplates[kTextTemplate];
    // A null name asks the template for a new, empty document, as in MFC.
    win::CDocument* document = tmpl ? tmpl->OpenDocumentFile(nullptr) : nullptr;
    RecordType(document, filetype::kPlainText);
    return document;
}

win::CDocument* CBriskBApp::NewRichTextDocument() {
    win::CMultiDocTemplate* tmpl = m_pDocTemplates[kRichTextTemplate];
    win::CDocument* document = tmpl ? tmpl->OpenDocumentFile(nullptr) : nullptr;
    // No code is set in this method, so the document gets whatever the context holds at the time
    // of the call.
    RecordType(document, ContextType());
    ShowBars(document, 3);
    return document;
}

win::CDocument* CBriskBApp::NewHtmlDocument(bool html) {
    FileTypeCode code = html ? filetype::kHtml : filetype::kActiveServerPage;
    SetContextType(code);
    win::CMultiDocTemplate* tmpl = m_pDocTemplates[kHtmlTemplate];
    win::CDocument* document = tmpl ? tmpl->OpenDocumentFile(nullptr) : nullptr;
    RecordType(document, code);
    // The skeleton goes into the first view; a stand-in view shows it.
    if (document) {
        if (auto* stand = CPlaceholderView::FromHandle(document->GetFirstView()); stand && stand->Editor())
            stand->Editor()->setPlainText(QString::fromUtf8(UiText(40032)));
    }
    return document;
}
