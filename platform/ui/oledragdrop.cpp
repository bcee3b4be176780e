// Data objects over QDrag and QMimeData, drop targets over a widget's drag
// events.
#include "platform/ui/oledragdrop.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QByteArray>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QScrollBar>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <chrono>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/clipboard.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"

using namespace win;

namespace {

// Carries drags both ways between global memory blocks and Qt's MIME data. For an outgoing drag,
// DoDragDrop renders the data object with MimeDataOfDataObject and blocks in QDrag's loop while
// DragWatch keeps polling the drop source. For an incoming one, Register puts a Filter on the
// widget that receives the events. The filter attaches each event's MIME data to its
// COleDataObject, calls the target's virtuals and remembers the effect of the last enter or move,
// which decides whether and how the drop goes through.
QByteArray BytesOfBlock(HGLOBAL block) {
    const std::size_t size = GlobalSize(block);
    const void* at = GlobalLock(block);
    QByteArray bytes = at ? QByteArray(static_cast<const char*>(at), qsizetype(size)) : QByteArray();
    GlobalUnlock(block);
    return bytes;
}

HGLOBAL BlockOfBytes(const QByteArray& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, std::size_t(bytes.size()));
    void* at = block ? GlobalLock(block) : nullptr;
    if (!at) {
        if (block)
            GlobalFree(block);
        return nullptr;
    }
    std::memcpy(at, bytes.constData(), std::size_t(bytes.size()));
    GlobalUnlock(block);
    return block;
}

// Bits other than copy, move and link are dropped, so a mask with none of the three gives an empty
// set, which DoDragDrop refuses.
Qt::DropActions ActionsOf(DWORD effects) {
    Qt::DropActions actions;
    if (effects & DROPEFFECT_COPY)
        actions |= Qt::CopyAction;
    if (effects & DROPEFFECT_MOVE)
        actions |= Qt::MoveAction;
    if (effects & DROPEFFECT_LINK)
        actions |= Qt::LinkAction;
    return actions;
}

DROPEFFECT EffectOf(Qt::DropAction action) {
    switch (action) {
    case Qt::CopyAction: return DROPEFFECT_COPY;
    case Qt::MoveAction:
    // Both kinds of move are reported to the source as a plain move.
    case Qt::TargetMoveAction: return DROPEFFECT_MOVE;
    case Qt::LinkAction: return DROPEFFECT_LINK;
    default: return DROPEFFECT_NONE;
    }
}

DWORD KeyStateOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    DWORD state = 0;
    if (buttons & Qt::LeftButton)
        state |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        state |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        state |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        state |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        state |= MK_CONTROL;
    if (modifiers & Qt::AltModifier)
        state |= MK_ALT;
    return state;
}

// Asks the drop source while the loop runs, as often as the system's loop
// would: Qt ends the loop on release and Escape itself (and takes the mouse
// events first), so only a source that cancels earlier changes anything.
class DragWatch final : public QObject {
public:
    // The source is only borrowed and must outlive this object. The timer fires inside the nested
    // loop that exec runs, so the source is asked even while the mouse rests.
    explicit DragWatch(IDropSource* source) : m_pSource(source) {
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] { Ask(false); });
        m_timer.start();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The source hears of Escape at once rather than at the next tick. The event is then
        // passed on, not swallowed, so Qt still ends the drag itself.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            Ask(true);
        return QObject::eventFilter(watched, event);
    }

    bool Cancelled() const { return m_bCancelled; }

private:
    void Ask(bool escape) {
        const DWORD keys = KeyStateOf(QGuiApplication::mouseButtons(), QGuiApplication::queryKeyboardModifiers());
        // Once cancelled, the source is not asked again. Only DRAGDROP_S_CANCEL is acted on; an
        // answer of DRAGDROP_S_DROP changes nothing, because Qt performs the drop on release.
        if (!m_bCancelled && m_pSource->QueryContinueDrag(escape ? TRUE : FALSE, keys) == DRAGDROP_S_CANCEL) {
            // Set before cancelling, so DoDragDrop reports no effect whatever exec then returns.
            m_bCancelled = true;
            QDrag::cancel();
        }
    }

    IDropSource* m_pSource;
    QTimer m_timer;
    bool m_bCancelled = false;
};

} // namespace

namespace win {

QMimeData* MimeDataOfDataObject(IDataObject* data) {
    if (!data)
        return nullptr;
    IEnumFORMATETC* formats = nullptr;
    if (data->EnumFormatEtc(DATADIR_GET, &formats) != S_OK || !formats)
        return nullptr;
    auto* mime = new QMimeData;
    bool any = false;
    FORMATETC format;
    while (formats->Next(1, &format, nullptr) == S_OK) {
        // Formats offered only through other media, such as streams, are passed over.
        if (!(format.tymed & TYMED_HGLOBAL))
            continue;
        // Narrows the request to one medium: a format listing TYMED_HGLOBAL together with
        // TYMED_ISTREAM is asked for as global memory alone.
        format.tymed = TYMED_HGLOBAL;
        STGMEDIUM medium;
        // One format that fails to render is skipped and does not spoil the others.
        if (data->GetData(&format, &medium) != S_OK)
            continue;
        if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
            if (format.cfFormat == CF_HDROP) {
                const std::vector<std::string> paths = ReadDropFilesBlock(medium.hGlobal);
                mime->setData(kMimeUriList, QByteArray::fromStdString(EncodeUriList(paths)));
                // setData replaces what a type already holds, so if the object also lists a format
                // mapped to the same plain text type, the one enumerated later wins.
                mime->setData(kMimePlainText, QByteArray::fromStdString(EncodePlainTextPaths(paths)));
                any = true;
            } else if (std::string type = ClipboardFormatMimeType(format.cfFormat); !type.empty()) {
                mime->setData(QString::fromStdString(type), BytesOfBlock(medium.hGlobal));
                any = true;
            }
        }
        // Reached for each medium obtained, used or not. The MIME data holds its own copy of the
        // bytes by now, so the block can go.
        ReleaseStgMedium(&medium);
    }
    formats->Release();
    // An empty QMimeData is never handed out, which lets DoDragDrop take null as "nothing to
    // drag".
    if (!any) {
        delete mime;
        return nullptr;
    }
    return mime;
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
    if (effect)
        *effect = DROPEFFECT_NONE;
    if (!data || !source)
        return E_INVALIDARG;
    QMimeData* mime = MimeDataOfDataObject(data);
    if (!mime)
        return E_FAIL;
    // QDrag needs a source object: the widget under the cursor, else the active window, else the
    // application itself.
    QObject* origin = QApplication::widgetAt(QCursor::pos());
    if (!origin)
        origin = QApplication::activeWindow();
    if (!origin)
        origin = qApp;
    const Qt::DropActions actions = ActionsOf(okEffects);
    if (!actions) {
        // No QDrag owns the MIME data yet, so it has to be deleted by hand here; setMimeData below
        // hands it over.
        delete mime;
        return E_INVALIDARG;
    }
    // Qt deletes the drag (later: another program may still fetch the data
    // after the drop).
    auto* drag = new QDrag(origin);
    drag->setMimeData(mime);
    // Copy goes before move and move before link: with copy and move both allowed, copy is the
    // default action.
    const Qt::DropAction preferred = actions & Qt::CopyAction ? Qt::CopyAction
                                     : actions & Qt::MoveAction ? Qt::MoveAction
                                                                : Qt::LinkAction;
    QObject::connect(drag, &QDrag::actionChanged, [source](Qt::DropAction action) {
        source->GiveFeedback(EffectOf(action));
    });
    DragWatch watch(source);
    // Installed on the application, so Escape is seen whichever object the key event goes to. It
    // must come off again before watch goes out of scope.
    qApp->installEventFilter(&watch);
    const Qt::DropAction result = drag->exec(actions, preferred);
    qApp->removeEventFilter(&watch);
    // The mask keeps an action the caller did not allow from being reported. If okEffects is move
    // only and the result is a copy, the effect becomes DROPEFFECT_NONE and the call returns
    // DRAGDROP_S_CANCEL, just as for a cancelled drag.
    const DROPEFFECT chosen = watch.Cancelled() ? DROPEFFECT_NONE : EffectOf(result) & okEffects;
    if (effect)
        *effect = chosen;
    return chosen == DROPEFFECT_NONE ? DRAGDROP_S_CANCEL : DRAGDROP_S_DROP;
}

BOOL COleDataObject::IsDataAvailable(CLIPFORMAT format) const {
    if (!m_pMime)
        return FALSE;
    // Having URLs is not enough: the list must also decode to at least one entry, so GetGlobalData
    // does not build a file block from an empty list.
    if (format == CF_HDROP)
        return m_pMime->hasUrls() && !DecodeUriList(m_pMime->data(kMimeUriList).toStdString()).empty() ? TRUE : FALSE;
    const std::string type = ClipboardFormatMimeType(format);
    // A format without a MIME name counts as not there.
    return !type.empty() && m_pMime->hasFormat(QString::fromStdString(type)) ? TRUE : FALSE;
}

HGLOBAL COleDataObject::GetGlobalData(CLIPFORMAT format) const {
    if (!IsDataAvailable(format))
        return nullptr;
    if (format == CF_HDROP)
        return MakeDropFilesBlock(DecodeUriList(m_pMime->data(kMimeUriList).toStdString()));
    // The availability check above has already made sure that the type name is not empty.
    return BlockOfBytes(m_pMime->data(QString::fromStdString(ClipboardFormatMimeType(format))));
}

BOOL COleDataObject::GetData(CLIPFORMAT format, STGMEDIUM* medium) const {
    if (!medium)
        return FALSE;
    HGLOBAL block = GetGlobalData(format);
    if (!block)
        return FALSE;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    // With no release object, ReleaseStgMedium frees the block itself, so the receiver owns it.
    medium->pUnkForRelease = nullptr;
    return TRUE;
}

// Turns the drag events of the widget (or its viewport) into the target's
// calls; the last effect answered goes with the drop.
class COleDropTarget::Filter final : public QObject {
public:
    // As a child of the client widget the filter dies with it, and the target's QPointer then
    // turns null by itself.
    Filter(COleDropTarget* target, QWidget* client) : QObject(client), m_pTarget(target), m_pClient(client) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            m_data.Attach(e->mimeData());
            m_effect = Answer(e, m_pTarget->OnDragEnter(m_pTarget->m_pWnd, &m_data, KeyState(e), PointOf(e)));
            // Accepted always, or no drag-over follows.
            e->accept();
            // Returning true keeps the event from the widget's own drag handlers, here and in the
            // cases below.
            return true;
        }
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            m_data.Attach(e->mimeData());
            m_effect = Answer(e, m_pTarget->OnDragOver(m_pTarget->m_pWnd, &m_data, KeyState(e), PointOf(e)));
            // Answer accepts the event only when an action matches; otherwise it must be ignored
            // so that Qt shows no drop is possible here. A later move can still change that.
            if (m_effect == DROPEFFECT_NONE)
                e->ignore();
            return true;
        }
        case QEvent::DragLeave:
            m_pTarget->OnDragLeave(m_pTarget->m_pWnd);
            // The MIME data belongs to the drag, so the pointer must not be kept once the drag has
            // left.
            m_data.Attach(nullptr);
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            m_data.Attach(e->mimeData());
            // A local copy, so the action set after OnDrop matches the effect OnDrop was given.
            const DROPEFFECT effect = m_effect;
            // When the last answer was DROPEFFECT_NONE, OnDrop is not called at all and the drop
            // is ignored.
            const BOOL done = effect != DROPEFFECT_NONE && m_pTarget->OnDrop(m_pTarget->m_pWnd, &m_data, effect, PointOf(e));
            m_data.Attach(nullptr);
            if (done) {
                e->setDropAction(ActionOf(effect, e->possibleActions()));
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        default: return QObject::eventFilter(watched, event);
        }
    }

private:
    static DWORD KeyState(const QDropEvent* e) { return KeyStateOf(e->buttons(), e->modifiers()); }

    // In the window's own coordinates, as its hit tests take them.
    POINT PointOf(const QDropEvent* e) const {
        QPoint p = e->position().toPoint();
        // In a scroll area the event position is relative to the viewport, which may sit inside a
        // frame. With the viewport at (2, 2) in the window, a position of (10, 10) becomes (12,
        // 12).
        if (QWidget* window = m_pTarget->m_pWnd ? m_pTarget->m_pWnd->GetWidget() : nullptr; window && window != m_pClient)
            p = m_pClient->mapTo(window, p);
        return POINT{p.x(), p.y()};
    }

    // Picks one action that both sides allow, trying copy, then move, then link. An effect of copy
    // and move against a source that permits only move gives MoveAction; no overlap gives
    // IgnoreAction.
    static Qt::DropAction ActionOf(DROPEFFECT effect, Qt::DropActions possible) {
        for (Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
            if ((effect & EffectOf(action)) && (possible & action))
                return action;
        return Qt::IgnoreAction;
    }

    // The target's effect, as far as the source allows it.
    static DROPEFFECT Answer(QDragMoveEvent* e, DROPEFFECT effect) {
        const Qt::DropAction action = ActionOf(effect, e->possibleActions());
        if (action == Qt::IgnoreAction)
            return DROPEFFECT_NONE;
        e->setDropAction(action);
        e->accept();
        // Returns the single effect chosen, not the mask the target answered, so OnDrop later gets
        // exactly one effect.
        return EffectOf(action);
    }

    COleDropTarget* m_pTarget;
    QWidget* m_pClient;
    COleDataObject m_data;
    // Starts as none, so a drop with no accepted enter or move before it is refused.
    DROPEFFECT m_effect = DROPEFFECT_NONE;
};

COleDropTarget::COleDropTarget() = default;

COleDropTarget::~COleDropTarget() {
    // The filter holds a bare pointer to this target, so it must be gone before the target is.
    Revoke();
}

BOOL COleDropTarget::Register(CWnd* wnd) {
    QWidget* widget = wnd ? wnd->GetWidget() : nullptr;
    // A target serves one window at a time: a second Register fails until Revoke is called or the
    // first widget is destroyed, which clears m_pFilter.
    if (!widget || m_pFilter)
        return FALSE;
    QWidget* client = widget;
    // In a scroll area the drag events go to the viewport, not to the area itself.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
        client = area->viewport();
    m_pWnd = wnd;
    client->setAcceptDrops(true);
    auto* filter = new Filter(this, client);
    client->installEventFilter(filter);
    m_pFilter = filter;
    return TRUE;
}

void COleDropTarget::Revoke() {
    // Null when never registered, already revoked, or when the widget died first, so repeated
    // calls do no harm.
    if (m_pFilter) {
        if (auto* client = qobject_cast<QWidget*>(m_pFilter->parent()))
            client->setAcceptDrops(false);
        // Destroying the filter also takes it off the widget's list of event filters.
        delete m_pFilter.data();
    }
    m_pFilter = nullptr;
    m_pWnd = nullptr;
}

// The base class refuses everything; a derived target overrides the calls it wants to answer.
DROPEFFECT COleDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD, POINT) {
    return DROPEFFECT_NONE;
}

DROPEFFECT COleDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, POINT) {
    return DROPEFFECT_NONE;
}

void COleDropTarget::OnDragLeave(CWnd*) {}

BOOL COleDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, POINT) {
    return FALSE;
}

void DragScrollLine(QWidget* widget, bool horizontal, int direction) {
    // The cast gives null for a null widget as well as for one that does not scroll.
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    if (!area || direction == kDragScrollNone)
        return;
    QScrollBar* bar = horizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
    // Any direction other than kDragScrollBack and kDragScrollNone scrolls forward. The bar stops
    // at the ends of its range by itself.
    bar->triggerAction(direction == kDragScrollBack ? QAbstractSlider::SliderSingleStepSub
                                                    : QAbstractSlider::SliderSingleStepAdd);
}

std::uint64_t DragClockNow(std::uint64_t (*clock)()) {
    if (clock)
        return clock();
    using namespace std::chrono;
    // The steady clock does not jump when the system time is changed. Its starting point is
    // arbitrary, so only differences between two readings mean something.
    return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace win
