// A drag source for the end-to-end tests, in place of a file manager: a small window titled
// "drag source" that, when the mouse button is pressed on it, drags the files named on its
// command line (their URLs, and their paths as text), offering to copy, move or link them. When
// the drag ends it prints what the target said was done ("copy", "move", "link" or "ignore")
// and hides its window. It runs on until it is ended, as a file manager does: the target reads
// what was dropped from the source only once the drop has come.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QStringList>
#include <QTextStream>
#include <QUrl>
#include <QWidget>

namespace {

class DragSource : public QWidget
{
public:
    explicit DragSource(const QStringList &paths)
        : m_paths(paths)
    {
        setWindowTitle(QStringLiteral("drag source"));
        setFixedSize(160, 80);
    }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &path : m_paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        data->setText(m_paths.join(QLatin1Char('\n')));
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction done
            = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        QTextStream(stdout) << actionName(done) << Qt::endl;
        hide();
    }

private:
    static QString actionName(Qt::DropAction action)
    {
        switch (action) {
        case Qt::CopyAction:
            return QStringLiteral("copy");
        case Qt::MoveAction:
            return QStringLiteral("move");
        case Qt::LinkAction:
            return QStringLiteral("link");
        default:
            return QStringLiteral("ignore");
        }
    }

    const QStringList m_paths;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    DragSource source(QApplication::arguments().mid(1));
    source.show();
    return application.exec();
}
