#pragma once

// TSplashForm: the picture shown while the program starts. It closes itself
// after 2.5 seconds or at a click on the picture, and stays (hidden) until
// the program ends.

#include <QWidget>
#include <string>

class QLabel;
class QTimer;

// "GFX_SPLASH", or "GFX_SPLASH_NY" from 16 December to 15 January: more
// than 15 whole days from the nearest 31 December before or after (the one
// of the year before in January) gives the usual picture.
std::string SplashPictureName(int year, int month, int day);

class TSplashForm : public QWidget {
public:
    // `year`, `month`, `day`: today, which chooses the picture.
    TSplashForm(int year, int month, int day, QWidget* parent = nullptr);
    // Today from the system clock.
    explicit TSplashForm(QWidget* parent = nullptr);

    QLabel* Image() const { return image_; }
    QLabel* LabelVersion() const { return labelVersion_; }
    QLabel* LabelCopyright() const { return labelCopyright_; }
    QTimer* CloseTimer() const { return closeTimer_; }
    const std::string& PictureName() const { return pictureName_; }

    void CloseTimerTimer();
    void ImageClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(int year, int month, int day);

    QLabel* image_;
    QLabel* labelVersion_;
    QLabel* labelCopyright_;
    QTimer* closeTimer_;
    std::string pictureName_;
};
