#include "backup/ui/dialogs/SplashScreen.h"

#include <QDate>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include "backup/model/Utils.h"
#include "backup/model/UtilsJpeg.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"

// In January the reference is the 31 December just past, otherwise the one ahead. 15 January is 15
// days after it and still gets "GFX_SPLASH_NY"; 16 January is 16 days after it and does not. The
// absolute value lets one limit serve both sides.
std::string SplashPictureName(int year, int month, int day)
{
    const QDate today(year, month, day);
    const QDate reference(month == 1 ? year - 1 : year, 12, 31);
    return std::abs(today.daysTo(reference)) > 15 ? "GFX_SPLASH" : "GFX_SPLASH_NY";
}

TSplashForm::TSplashForm(QWidget* parent)
    : TSplashForm(QDate::currentDate().year(), QDate::currentDate().month(), QDate::currentDate().day(), parent)
{
}

// The picture label is created first, so the two text labels, its later siblings, are drawn above
// it.
TSplashForm::TSplashForm(int year, int month, int day, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      image_(new QLabel(this)), labelVersion_(new QLabel(this)), labelCopyright_(new QLabel(this)),
      closeTimer_(new QTimer(this))
{
    setObjectName("SplashForm");
    image_->setObjectName("Image");
    labelVersion_->setObjectName("LabelVersion");
    labelCopyright_->setObjectName("LabelCopyright");
    closeTimer_->setObjectName("CloseTimer");
    // Fonts in pixels, so the texts keep their place on the picture whatever
    // the screen's font size.
    for (QLabel* label : {labelVersion_, labelCopyright_}) {
        QFont font = label->font();
        font.setPixelSize(11);
        label->setFont(font);
        label->setWordWrap(true);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setStyleSheet("color: white; background: transparent;");
    }
    labelCopyright_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // A plain QLabel has no click signal, so the mouse release is caught in eventFilter.
    image_->installEventFilter(this);
    QObject::connect(closeTimer_, &QTimer::timeout, this, [this] { CloseTimerTimer(); });
    FormCreate(year, month, day);
}

void TSplashForm::FormCreate(int year, int month, int day)
{
    TranslateForms(this);
    const TProgramVersionInfo& version = ProgramVersionInfo();
    labelVersion_->setText(QString::fromStdString(GetLangString("Version", "strVersion") + ": " +
                                                  version.ProductVersion + " (" + GetLangString("Build", "strBuild") +
                                                  ": " + version.Build + ")"));
    labelCopyright_->setText(QString::fromStdString(version.LegalCopyright));
    closeTimer_->setInterval(2500);
    closeTimer_->setSingleShot(false);

    pictureName_ = SplashPictureName(year, month, day);
    QSize size(420, 260);
    try {
        const JpegImage picture = LoadJpegResource(pictureName_);
        // The row length is given because the pixels are packed at three bytes each, while QImage
        // would otherwise expect rows padded to four bytes: a width of 421 has rows of 1263 bytes,
        // not 1264.
        const QImage image(picture.rgb.data(), picture.width, picture.height, picture.width * 3,
                           QImage::Format_RGB888);
        // The image only borrows the buffer of the local picture; the copy owns its pixels.
        image_->setPixmap(QPixmap::fromImage(image.copy()));
        size = QSize(picture.width, picture.height);
    } catch (const std::exception&) {
        // Without its picture the window still shows its texts.
    }
    // The picture sizes the window; the texts lie over its lower part.
    setFixedSize(size);
    image_->setGeometry(0, 0, size.width(), size.height());
    labelVersion_->setGeometry(16, size.height() - 52, size.width() - 32, 18);
    labelCopyright_->setGeometry(16, size.height() - 32, size.width() - 32, 28);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(size.width() / 2, size.height() / 2));
    closeTimer_->start();
}

void TSplashForm::CloseTimerTimer()
{
    // The timer repeats, so it has to be stopped here or it would go on firing after the window is
    // closed.
    closeTimer_->stop();
    close();
}

void TSplashForm::ImageClick()
{
    close();
}

bool TSplashForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == image_ && event->type() == QEvent::MouseButtonRelease) ImageClick();
    // The event is passed on, so the label still gets its own mouse handling.
    return QWidget::eventFilter(watched, event);
}
