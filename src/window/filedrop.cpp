/*
 * Judges a drop by checks in order, the first failure naming the refusal; the disk is consulted
 * only for a single local URL.
 */
#include "filedrop.h"

#include <QFileInfo>
#include <QList>
#include <QMimeData>
#include <QUrl>

FileDrop readFileDrop(const QMimeData &data)
{
    using Refusal = FileDrop::Refusal;
    const QList<QUrl> urls = data.urls();
    // Without the second test, one empty URL would be refused as NotLocal with an empty address.
    if (urls.isEmpty() || (urls.size() == 1 && urls.first().isEmpty()))
        return { Refusal::NoItem, QString() };
    if (urls.size() > 1)
        return { Refusal::SeveralItems, QString() };
    const QUrl &url = urls.first();
    if (!url.isLocalFile())
        return { Refusal::NotLocal, url.toDisplayString() };
    const QString path = url.toLocalFile();
    // QFileInfo follows links: a link is judged by what it leads to.
    const QFileInfo file(path);
    // A missing path also fails isDir() and isFile(), so testing later would report
    // NotRegularFile.
    if (!file.exists())
        return { Refusal::Missing, path };
    if (file.isDir())
        return { Refusal::Folder, path };
    if (!file.isFile())
        return { Refusal::NotRegularFile, path };
    return { Refusal::None, path };
}
