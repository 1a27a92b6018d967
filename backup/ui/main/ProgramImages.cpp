/*
 * Decodes the program's pictures from its resources into a shared store and makes icons of them on
 * request. DecodeProgramImages fills the store in one go; the two icon functions look there first.
 * When a picture is not in the store they decode it themselves rather than wait, and do not add
 * it.
 */
#include "backup/ui/main/ProgramImages.h"

#include <QImage>
#include <QPixmap>
#include <map>
#include <mutex>

namespace {

const QString kProgramIcon = QStringLiteral(":/icons/Vellumkeep");

const QString kImageLists[] = {
    QStringLiteral(":/icons/ICON_MainImageList_"),        QStringLiteral(":/icons/ICON_MainMenuImageList_"),
    QStringLiteral(":/icons/ICON_GroupsImageList_"),      QStringLiteral(":/icons/small/ICON_TasksImageList_"),
    QStringLiteral(":/icons/large/ICON_TasksImageList_"),
};

QList<QImage> decodeList(const QString& prefix)
{
    QList<QImage> images;
    for (int i = 0;; ++i) {
        QImage image(prefix + QString::number(i));
        // Numbers must run without a gap: with 0, 1 and 3 present, only the first two are found.
        if (image.isNull()) break;
        images.append(std::move(image));
    }
    return images;
}

// Decoded pictures by list prefix; the program icon is a list of one.
struct Decoded {
    std::mutex mutex;
    std::map<QString, QList<QImage>> lists;
};

Decoded& decoded()
{
    static Decoded store;
    return store;
}

QList<QImage> imagesOf(const QString& prefix, bool single)
{
    {
        // The lock covers the lookup only, so decoding below never holds up another thread.
        Decoded& store = decoded();
        std::lock_guard lock(store.mutex);
        if (const auto it = store.lists.find(prefix); it != store.lists.end()) return it->second;
    }
    if (!single) return decodeList(prefix);
    QImage image(prefix);
    return image.isNull() ? QList<QImage>{} : QList<QImage>{image};
}

QIcon iconOf(const QImage& image)
{
    // QPixmap belongs to the GUI thread, so icons are made there and the store keeps QImage.
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace

void DecodeProgramImages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Built outside the lock and moved in whole, so a reader sees no half-filled store.
        std::map<QString, QList<QImage>> lists;
        for (const QString& prefix : kImageLists) lists[prefix] = decodeList(prefix);
        if (QImage icon(kProgramIcon); !icon.isNull()) lists[kProgramIcon] = {icon};
        Decoded& store = decoded();
        std::lock_guard lock(store.mutex);
        store.lists = std::move(lists);
    });
}

QList<QIcon> ProgramImageList(const QString& prefix)
{
    QList<QIcon> icons;
    for (const QImage& image : imagesOf(prefix, false)) icons.append(iconOf(image));
    return icons;
}

QIcon ProgramIcon()
{
    const QList<QImage> images = imagesOf(kProgramIcon, true);
    return images.isEmpty() ? QIcon() : iconOf(images.front());
}
