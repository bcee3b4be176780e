// The FTP views' drag start.
#include "filemanager/ftpviewdrag.h"

#include "filemanager/dragstate.h"
#include "filemanager/impidataobject.h"
#include "filemanager/impidropsource.h"
#include "platform/base/debugoutput.h"
#include "platform/ui/oledragdrop.h"

using namespace win;

// Runs a whole drag from an FTP view: it pairs a data object with a drop source, stores the source
// number and the one format, then stays in DoDragDrop until the drop or cancel and returns the
// target's effect.
DROPEFFECT StartFtpViewDrag(UINT format, LONG_PTR sourceValue) {
    IDataObject* data = nullptr;
    IDropSource* source = nullptr;
    auto* object = new CImpIDataObject;
    object->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&data));
    auto* dropSource = new CImpIDropSource;
    dropSource->QueryInterface(IID_IDropSource, reinterpret_cast<void**>(&source));
    // Has to be set before the drag loop runs, since GetData builds its block from this number.
    object->SetSourceValue(sourceValue);
    FORMATETC etc{CLIPFORMAT(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{TYMED_HGLOBAL, nullptr, nullptr};
    // The medium is empty on purpose: this only announces the format. TRUE is needed because
    // SetData refuses to store anything it would not own.
    data->SetData(&etc, &medium, TRUE);
    g_dragSourceKind = 1;
    DROPEFFECT effect = DROPEFFECT_NONE;
    const HRESULT hr = DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
    g_dragSourceKind = 0;
    if (hr != DRAGDROP_S_DROP && hr != DRAGDROP_S_CANCEL)
        OutputDebugString(" Drag Drop failed \n");
    data->Release();
    source->Release();
    return effect;
}
