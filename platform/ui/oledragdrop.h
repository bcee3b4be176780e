// Drag and drop of data objects over Qt's drag and drop, on the GUI thread.
// DoDragDrop turns a data object into MIME data (every format it lists,
// through the one format <-> MIME table of clipboard.h; CF_HDROP as
// text/uri-list and text/plain paths, so other programs take our files) and
// runs Qt's drag loop, asking the drop source whether to go on. A window
// registered with a COleDropTarget gets enter/over/leave/drop with the key
// state and a client point, and reads the formats back through
// COleDataObject, whatever program the drag came from.
//
// Threads: user-interface thread only.
#pragma once

#include <QPointer>

#include <cstdint>

#include "platform/base/dataobject.h"
#include "platform/base/keystate.h"
#include "platform/ui/wnd.h"

class QMimeData;
class QObject;
class QWidget;

namespace win {

// The MIME data of every format the object renders; null when it renders
// none. The caller owns it.
HRBL_UI_API QMimeData* MimeDataOfDataObject(IDataObject* data);
// Runs the drag: DRAGDROP_S_DROP with the effect the target chose, or
// DRAGDROP_S_CANCEL with DROPEFFECT_NONE; E_INVALIDARG without an object or
// a source. Nested in the caller's loop until the drag ends.
HRBL_UI_API HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);

// The drop target's view of the dragged data: the formats of the MIME data
// as global memory blocks (CF_HDROP from the URI list; private formats with
// their exact bytes).
class HRBL_UI_API COleDataObject {
public:
    explicit COleDataObject(const QMimeData* mime = nullptr) : m_pMime(mime) {}
    void Attach(const QMimeData* mime) { m_pMime = mime; }

    BOOL IsDataAvailable(CLIPFORMAT format) const;
    // A new block (the caller frees it), null when the format is not there.
    HGLOBAL GetGlobalData(CLIPFORMAT format) const;
    // The same as a medium of global memory; FALSE when not there.
    BOOL GetData(CLIPFORMAT format, STGMEDIUM* medium) const;

private:
    const QMimeData* m_pMime;
};

// A window's drop target: Register makes the window (its viewport for a
// scrolling view) accept drops and hands them to the virtual calls below.
// Points are in the window's own coordinates (those its hit tests take).
class HRBL_UI_API COleDropTarget {
public:
    COleDropTarget();
    virtual ~COleDropTarget();
    COleDropTarget(const COleDropTarget&) = delete;
    COleDropTarget& operator=(const COleDropTarget&) = delete;

    BOOL Register(CWnd* wnd);
    void Revoke();

    virtual DROPEFFECT OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, POINT point);
    virtual DROPEFFECT OnDragOver(CWnd* wnd, COleDataObject* data, DWORD keyState, POINT point);
    virtual void OnDragLeave(CWnd* wnd);
    virtual BOOL OnDrop(CWnd* wnd, COleDataObject* data, DROPEFFECT effect, POINT point);

private:
    class Filter;
    CWnd* m_pWnd = nullptr;
    QPointer<QObject> m_pFilter;
};

// Edge scrolling of the views' drop targets: one line of a scroll area's
// bar back (left or up) or forward (right or down); kDragScrollNone is no
// scrolling in that direction.
constexpr int kDragScrollNone = 0xFFFF, kDragScrollBack = 0, kDragScrollForward = 1;
HRBL_UI_API void DragScrollLine(QWidget* widget, bool horizontal, int direction);
// The drop targets' clock in milliseconds: the test's clock when one is
// given, else the steady clock.
HRBL_UI_API std::uint64_t DragClockNow(std::uint64_t (*clock)());

} // namespace win
