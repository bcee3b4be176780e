// A tree list in a parent window that records the notifications it gets
// and may answer them through a hook.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <cstdio>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

#include <QWidget>

#include "ftpclient/treelist/treelist.h"
#include "ftpclient/treelist/treelistctrl.h"
#include "platform/ui/tests/uitestsupport.h"

namespace hrbl::testing {

// Holds copies of the fields, since the notification structure is valid only while it is being
// handled.
struct Notification {
    int code;
    win::HTREEITEM oldItem;
    win::HTREEITEM newItem;
    win::UINT action;
    // Taken from itemNew.cChildren, where the control passes the column.
    int newColumn;
};

class NotifyParent : public win::CWnd {
public:
    const win::MessageMap* GetMessageMap() const override {
        // Built on first use and shared by all instances.
        static const win::MessageMapOf<NotifyParent> map({{win::WM_NOTIFY, &NotifyParent::OnNotify}});
        return &map;
    }
    win::LRESULT OnNotify(win::WPARAM, win::LPARAM lParam) {
        auto* header = reinterpret_cast<win::NMHDR*>(lParam);
        Notification n{header->code, nullptr, nullptr, 0, 0};
        // The codes are negative, so the range runs downwards from TVN_SELCHANGINGA to
        // TVN_SINGLEEXPAND. The codes excluded inside it come with other structures, and reading
        // those as NMTREEVIEWA would give wrong fields.
        if (header->code <= win::TVN_SELCHANGINGA && header->code >= win::TVN_SINGLEEXPAND &&
            header->code != win::TVN_GETDISPINFOA && header->code != win::TVN_SETDISPINFOA &&
            header->code != win::TVN_KEYDOWN && header->code != win::TVN_BEGINLABELEDITA &&
            header->code != win::TVN_ENDLABELEDITA) {
            auto* tv = reinterpret_cast<win::NMTREEVIEWA*>(lParam);
            n = {header->code, tv->itemOld.hItem, tv->itemNew.hItem, tv->action, tv->itemNew.cChildren};
        }
        // Logged before the hook runs, so a hook that looks at the log finds its own notification
        // there.
        log.push_back(n);
        return answer ? answer(header) : 0;
    }
    int Count(int code) const {
        int count = 0;
        for (const Notification& n : log)
            count += n.code == code;
        return count;
    }
    std::vector<Notification> log;
    // While empty, each notification is answered with 0.
    std::function<win::LRESULT(win::NMHDR*)> answer;
};

class TreeListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: Qt allows no QWidget before the application object exists.
        EnsureGuiApp();
        ASSERT_TRUE(parent.Attach(new QWidget, win::WindowKind::MessageOnly));
        parent.GetWidget()->resize(420, 260);
    }
    void Make(win::DWORD style, int width = 300, int height = 200) {
        ASSERT_TRUE(tree.Create(style, {0, 0, width, height}, &parent, 7));
        parent.GetWidget()->show();
        // With the bars off the viewport gets the full width and height, which the tests' fixed
        // coordinates rely on.
        tree.Widget()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tree.Widget()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tree.Widget()->resize(width, height);
        PumpGui([] { return false; }, 30);
    }
    win::HTREEITEM Add(const char* text, win::HTREEITEM parentItem = win::TVI_ROOT,
                       win::HTREEITEM after = win::TVI_LAST) {
        return tree.InsertItem(text, parentItem, after);
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        // Ends at the first row number that has no item.
        for (int r = 0; win::HTREEITEM item = tree.GetItemOfRow(r); ++r)
            rows.push_back(tree.GetItemText(item));
        return rows;
    }

    // Declared before the tree and so destroyed after it, which leaves a live parent for anything
    // the tree sends while going down.
    NotifyParent parent;
    win::CTreeListCtrl tree;
};

} // namespace hrbl::testing
