/*
 * Checks CLabel, which attaches to an existing QLabel and can take over the painting of its text
 * and its clicks. The gradient is tested as plain arithmetic through FillGradient. The other
 * painting tests grab the control into an image and judge it by single pixels, by counts of
 * matching pixels or by the box around them, so they need no exact glyph shapes. The click tests
 * add a fake shell that records what would be opened. Tests on a control call SubclassWindow
 * before they change the label.
 */
#include "recovery/ui/controls/Label.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <functional>

#include "platform/shell/FakeShell.h"

namespace {

using recovery::ui::CLabel;
using Band = CLabel::GradientBand;

// Each channel moves by a step in units of 1/256, cut to a whole number: 255 * 256 / 50 = 1305,
// and band 49 gets 1305 * 49 / 256 = 249. The last band is one step short of the end colour, so
// pure white isn't reached. There are as many bands as asked for, but no more than there are
// pixels and at least one, even for zero width.
TEST(LabelGradient, BandsIn88FixedPoint)
{
    struct Case {
        int width;
        int bands;
        std::size_t count;
        std::vector<Band> expectFirstAndLast;  // first band, last band
    };
    const QColor black(0, 0, 0), white(255, 255, 255);
    const Case cases[] = {
        // 50 pixels: 50 bands of one pixel, step 5.1 (1305/256) per band.
        {50, 100, 50, {{0, 1, black}, {49, 50, QColor(249, 249, 249)}}},
        // 300 pixels: 100 bands of three, step 2.55.
        {300, 100, 100, {{0, 3, black}, {297, 300, QColor(252, 252, 252)}}},
        // 150 pixels: bands of one, the last runs to the edge.
        {150, 100, 100, {{0, 1, black}, {99, 150, QColor(252, 252, 252)}}},
        {1, 100, 1, {{0, 1, black}, {0, 1, black}}},
        {0, 100, 1, {{0, 0, black}, {0, 0, black}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto bands = CLabel::FillGradient(QRect(0, 0, c.width, 10), black, white, c.bands);
        ASSERT_EQ(bands.size(), c.count);
        EXPECT_EQ(bands.front(), c.expectFirstAndLast[0]);
        EXPECT_EQ(bands.back(), c.expectFirstAndLast[1]);
    }
    // Channels rising and falling at once, from an offset rectangle.
    const auto mixed = CLabel::FillGradient(QRect(10, 0, 4, 1), QColor(200, 0, 100), QColor(0, 200, 100), 4);
    // Red steps by -200 * 256 / 4 = -12800, which is -50 per band, and green by +50; blue has
    // equal ends and stays. Positions start at the rectangle's left edge, 10.
    EXPECT_EQ(mixed, (std::vector<Band>{{10, 11, QColor(200, 0, 100)},
                                        {11, 12, QColor(150, 50, 100)},
                                        {12, 13, QColor(100, 100, 100)},
                                        {13, 14, QColor(50, 150, 100)}}));
}

// A dialog-like parent with one static text attached to a label.
class LabelRender : public testing::Test {
protected:
    LabelRender()
    {
        // Grey 200 fails the dark, blue and red tests below, so the bare background never counts
        // as ink.
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, QColor(200, 200, 200));
        palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
        parent.setPalette(palette);
        parent.setAutoFillBackground(true);
        parent.resize(300, 120);
        control = new QLabel(&parent);
        control->setObjectName("1201");
        control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        control->setGeometry(10, 10, 200, 60);
        control->setText("Recover");
    }

    // grab() paints the control straight into a pixmap, so no window has to be shown and each call
    // reflects the label's current state. Coordinates are the control's own: 0 to 199 across and 0
    // to 59 down at the size set above.
    QImage render() { return control->grab().toImage(); }

    static int count(const QImage& image, const std::function<bool(QColor)>& match)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += match(image.pixelColor(x, y));
        return n;
    }
    // The box around the matching pixels.
    static QRect box(const QImage& image, const std::function<bool(QColor)>& match)
    {
        // A null rectangle united with another gives the other, so the first match starts the box;
        // without a match it stays null.
        QRect r;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (match(image.pixelColor(x, y))) r |= QRect(x, y, 1, 1);
        return r;
    }
    // The limits leave room for smoothed glyph edges, and no colour passes two of these three
    // tests.
    static bool dark(QColor c) { return c.red() < 100 && c.green() < 100 && c.blue() < 100; }
    static bool blue(QColor c) { return c.blue() > 150 && c.red() < 100 && c.green() < 100; }
    static bool red(QColor c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; }

    // Declared in this order so that the label is destroyed first, before the parent deletes the
    // control it is attached to.
    QWidget parent;
    QLabel* control = nullptr;
    CLabel label;
};

TEST_F(LabelRender, SolidAndGradientBackgroundsTextColourAndFont)
{
    ASSERT_TRUE(label.SubclassWindow(control));
    EXPECT_TRUE(label.PaintsText());
    label.SetBackgroundColor(QColor(255, 0, 0)).SetTextColor(QColor(0, 0, 255));
    QImage image = render();
    EXPECT_EQ(image.pixelColor(199, 59), QColor(255, 0, 0));
    EXPECT_GT(count(image, blue), 10);

    const int normalInk = count(image, blue);
    label.SetFontBold(true).SetFontPointSize(16);
    EXPECT_EQ(label.Font().weight(), QFont::Bold);
    EXPECT_EQ(label.Font().pointSize(), 16);
    EXPECT_GT(count(render(), blue), normalInk * 2);

    label.SetBackgroundColor(QColor(0, 0, 0), QColor(255, 255, 255), true).SetText(QString());
    image = render();
    EXPECT_EQ(image.pixelColor(0, 30), QColor(0, 0, 0));
    // 252 is what 100 bands give: the step is 65280 / 100 = 652, and 652 * 99 / 256 = 252.
    EXPECT_EQ(image.pixelColor(199, 30), QColor(252, 252, 252));  // the last band to the edge
}

TEST_F(LabelRender, APaletteChangeRepaintsTheFaceAndTransparentShowsTheParent)
{
    label.SubclassWindow(control);
    EXPECT_EQ(render().pixelColor(150, 50), QColor(200, 200, 200));
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 0));
    parent.setPalette(palette);
    EXPECT_EQ(render().pixelColor(150, 50), QColor(255, 255, 0));

    palette.setColor(QPalette::Window, QColor(0, 160, 0));
    parent.setPalette(palette);
    // Transparency wins over the red set just before it. The parent is grabbed because the colour
    // showing through is its own; (160, 60) there is (150, 50) in the control.
    label.SetBackgroundColor(QColor(255, 0, 0)).SetTransparent(true);
    const QImage whole = parent.grab().toImage();
    EXPECT_EQ(whole.pixelColor(10 + 150, 10 + 50), QColor(0, 160, 0));
}

TEST_F(LabelRender, ShadowGoesOnePixelEitherWay)
{
    label.SubclassWindow(control);
    label.SetBackgroundColor(QColor(255, 255, 255)).SetShadowColor(QColor(255, 0, 0));
    // The text is measured before a shadow is drawn. It covers much of the shadow, so the checks
    // look at the two edges where the shadow sticks out by one pixel.
    const QRect text = box(render(), dark);
    label.SetShadow(true, true);
    const QRect downRight = box(render(), red);
    EXPECT_EQ(downRight.right(), text.right() + 1);
    EXPECT_EQ(downRight.bottom(), text.bottom() + 1);
    label.SetShadow(true, false);
    const QRect upLeft = box(render(), red);
    EXPECT_EQ(upLeft.left(), text.left() - 1);
    EXPECT_EQ(upLeft.top(), text.top() - 1);
}

TEST_F(LabelRender, RotationTurnsTheTextCounterClockwise)
{
    // A square control gives the turned text as much room as the flat one. Its centre is at (60,
    // 60), so the limits of 62 below allow two pixels of slack.
    control->setGeometry(10, 10, 120, 120);
    label.SubclassWindow(control);
    label.SetFontPointSize(14);
    const QRect flat = box(render(), dark);
    EXPECT_GT(flat.width(), flat.height());
    label.SetRotation(90, true);
    const QRect turned = box(render(), dark);
    EXPECT_GT(turned.height(), turned.width());
    // Read upwards from the centre: the text lies above the centre, left of it.
    EXPECT_LT(turned.top(), 60);
    EXPECT_LE(turned.bottom(), 62);
    EXPECT_LE(turned.right(), 62);
}

TEST_F(LabelRender, AlignmentMnemonicsAndLineBreaks)
{
    control->setGeometry(10, 10, 200, 80);
    label.SubclassWindow(control);
    label.SetBackgroundColor(QColor(255, 255, 255));

    control->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    const QRect centred = box(render(), dark);
    EXPECT_NEAR(centred.center().y(), 40, 4);
    EXPECT_NEAR(centred.center().x(), 100, 3);
    // A line break turns off vertical centring, though the control still asks for it.
    control->setText("Two\r\nlines");
    const QRect twoLines = box(render(), dark);
    EXPECT_LT(twoLines.top(), 8);  // not centred vertically
    EXPECT_GT(twoLines.height(), centred.height() * 3 / 2);

    // "&&" shows one ampersand, as the plain text "A&B" drawn without mnemonics.
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    control->setText("A&&B");
    QImage expected(200, 80, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        painter.setFont(label.Font());
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, 200, 80), Qt::AlignLeft | Qt::AlignTop, "A&B");
    }
    EXPECT_EQ(box(render(), dark), box(expected, dark));
    EXPECT_EQ(count(render(), dark), count(expected, dark));
}

TEST_F(LabelRender, APictureLabelKeepsItsOwnPainting)
{
    QPixmap icon(32, 32);
    icon.fill(QColor(255, 0, 255));
    control->setPixmap(icon);
    control->setGeometry(10, 10, 32, 32);
    // The control already holds a picture when the label attaches, so the label leaves the
    // painting alone and the red background doesn't show.
    label.SubclassWindow(control);
    EXPECT_FALSE(label.PaintsText());
    label.SetBackgroundColor(QColor(255, 0, 0));
    EXPECT_EQ(render().pixelColor(16, 16), QColor(255, 0, 255));
}

TEST_F(LabelRender, FlashingTextAndBackground)
{
    label.SubclassWindow(control);
    label.SetBackgroundColor(QColor(255, 255, 255)).SetTextColor(QColor(0, 0, 255));
    label.SetTextFlashing(true);
    EXPECT_TRUE(label.FlashTimer().isActive());
    EXPECT_EQ(label.FlashTimer().interval(), 500);
    EXPECT_EQ(count(render(), blue), 0);  // phase 0: the text in the background's colour
    // Called directly instead of waiting 500 ms; the call moves on to the other phase.
    label.OnFlashTimer();
    EXPECT_GT(count(render(), blue), 10);

    // A second start stops the first timer and begins again in phase 0.
    label.SetBackgroundFlashing(true);
    EXPECT_TRUE(label.FlashTimer().isActive());
    EXPECT_EQ(label.Flashing(), CLabel::FlashKind::Background);
    EXPECT_EQ(render().pixelColor(199, 59), QColor(0, 0, 255));  // phase 0: background in the text colour
    label.OnFlashTimer();
    EXPECT_EQ(render().pixelColor(199, 59), QColor(255, 255, 255));
    // The label has one timer and one kind of flashing at a time, so switching text flashing off
    // also ends the background flashing that is running.
    label.SetTextFlashing(false);
    EXPECT_FALSE(label.FlashTimer().isActive());
    EXPECT_EQ(label.Flashing(), CLabel::FlashKind::None);
}

class LabelClick : public LabelRender {
protected:
    // installShell returns the shell it replaces, which the destructor puts back so that later
    // tests don't get the fake.
    LabelClick() { previous = platform::shell::installShell(shell); }
    ~LabelClick() override { platform::shell::installShell(previous); }

    void click()
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), control->mapToGlobal(QPointF(3, 3)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers the press before it returns, so the shell's requests can be read
        // right after. No release follows, as the label acts on the press.
        QCoreApplication::sendEvent(control, &press);
    }
    std::vector<std::string> opened() const
    {
        std::vector<std::string> targets;
        for (const auto& r : shell->requests) targets.push_back(r.target);
        return targets;
    }

    std::shared_ptr<platform::shell::FakeShell> shell = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::shell::Shell> previous;
};

TEST_F(LabelClick, OpensWebAndMailAddressesOnly)
{
    label.SubclassWindow(control);
    struct Case {
        QString text, target;
        std::vector<std::string> opened;
    };
    // The address may come from the text or from the link target, and its scheme decides: web and
    // mail addresses open, matched without regard to case and passed on as written, while file
    // addresses, paths and plain words open nothing.
    const Case cases[] = {
        {"Our web site", "https://www.fernwright.example/", {"https://www.fernwright.example/"}},
        {"mailto:support@fernwright.example", "", {"mailto:support@fernwright.example"}},
        {"HTTP://upper.example", "", {"HTTP://upper.example"}},
        {"/usr/bin/xterm", "", {}},
        {"xterm", "", {}},
        {"Link", "file:///etc/passwd", {}},
        {"Link", "/home/u/report.pdf", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        shell->requests.clear();
        label.SetText(c.text).SetLinkTarget(c.target);
        click();
        EXPECT_EQ(opened(), c.opened);
    }
}

TEST_F(LabelClick, NotifyParentSignalsInsteadOfOpening)
{
    label.SubclassWindow(control);
    std::vector<std::pair<QString, int>> notes;
    QObject::connect(&label, &CLabel::notify, [&](const QString& id, int code) { notes.emplace_back(id, code); });
    // The second argument turns a click into a notify signal that carries the control's object
    // name, set in LabelRender, and the shell is left alone.
    label.SetLinkTarget("https://www.fernwright.example/").SetLink(true, true);
    click();
    EXPECT_TRUE(shell->requests.empty());
    EXPECT_EQ(notes, (std::vector<std::pair<QString, int>>{{"1201", 0x8200}}));

    EXPECT_NE(control->cursor().shape(), Qt::PointingHandCursor);
    label.SetLinkCursor();
    EXPECT_EQ(control->cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace
