// A second program for the drag tests, speaking text/uri-list alone as
// other desktop programs do. "target X Y": a window at X,Y that takes a
// drop of files, prints their paths one a line and "done", and quits.
// "source X Y path...": a window at X,Y that drags the paths as a URI list
// when pressed, prints the action the target chose and quits. Both print
// "ready" once their window is shown.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

class Peer final : public QWidget {
public:
    Peer(bool target, QList<QUrl> urls) : m_urls(std::move(urls)) { setAcceptDrops(target); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (e->mimeData()->hasUrls())
            e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        for (const QUrl& url : e->mimeData()->urls())
            std::printf("%s\n", url.toLocalFile().toUtf8().constData());
        std::printf("done\n");
        std::fflush(stdout);
        e->setDropAction(Qt::CopyAction);
        e->accept();
        QTimer::singleShot(100, qApp, &QApplication::quit);
    }
    void mousePressEvent(QMouseEvent*) override {
        if (m_urls.isEmpty())
            return;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(m_urls);
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        std::printf("action %d\n", int(action));
        std::fflush(stdout);
        QTimer::singleShot(100, qApp, &QApplication::quit);
    }

private:
    QList<QUrl> m_urls;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const bool target = std::strcmp(argv[1], "target") == 0;
    QList<QUrl> urls;
    for (int i = 4; i < argc; ++i)
        urls.push_back(QUrl::fromLocalFile(QString::fromUtf8(argv[i])));
    Peer peer(target, urls);
    peer.setGeometry(std::atoi(argv[2]), std::atoi(argv[3]), 200, 200);
    peer.show();
    QTimer::singleShot(300, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    // Never outlive a test that went wrong.
    QTimer::singleShot(30000, &app, &QApplication::quit);
    return app.exec();
}
