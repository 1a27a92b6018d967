#pragma once

// The wizard from the drive page on: fixture images opened as the user
// opens them, memory volumes whose reads a test can hold or fail, and the
// way to a scan page and to the end of its scan.

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cerrno>
#include <mutex>
#include <set>

#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/image/SectorSource.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"
#include "tests/recovery/ui/wizard/WizardTestSupport.h"
#include "tests/support/EventLoopWait.h"

namespace recovery::ui::wizard_test {

class ScanPagesFixture : public WizardFixture {
protected:
    ScanPagesFixture()
    {
        destination_ = dir_ / "recovered";
        app_.Settings().SetText(SettingsText::DestinationFolder, destination_.string() + "/");
    }

    // A fixture image ("fat16", "ntfs", ...) opened as an image file.
    std::shared_ptr<CVolume> openFixture(const std::string& name)
    {
        const auto file = dir_ / (name + ".img");
        unpackFixture(name, file);
        auto volume = computer_.OpenImageFile(file);
        EXPECT_NE(volume, nullptr) << name;
        return volume;
    }

    // The fixture in memory; its reads pass `held` and fail where `failing` says.
    std::shared_ptr<CVolume> memoryFixture(const std::string& name)
    {
        const auto file = dir_ / (name + ".mem.img");
        unpackFixture(name, file);
        const std::string bytes = fwtest::readFile(file);
        auto volume = std::make_shared<CVolume>();
        volume->kind = kImageVolume;
        volume->size = bytes.size();
        source_ = std::make_shared<MemorySectorSource>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        source_->SetInterceptor([this, hold = held_.Interceptor()](std::uint64_t position, std::size_t length) {
            if (auto answer = hold(position, length)) return answer;
            if (failing_ && failing_(position, length)) return std::optional(SourceRead{0, EIO});
            return std::optional<SourceRead>();
        });
        volume->SetSourceOpener([s = source_](int&) { return s; }, "memory");
        computer_.Adopt(*volume);
        computer_.Volumes().Add(volume);
        volume->AnalyseBootSector();
        volume->state = kStateReady;
        return volume;
    }

    // The wizard on the drive page with the volume chosen there.
    void chooseOnDrivePage(const std::shared_ptr<CVolume>& volume)
    {
        if (!wizard_) open();
        sheet().SetActivePage(pages::kDrive);
        computer_.SetSelectedVolume(volume);
        page<CWizardMode_Step1>(pages::kDrive).TakeSelectedVolume();
    }

    // From the drive page to a later page, as Next would go (the pages
    // between keep what they hold).
    void goTo(int index) { sheet().SetActivePage(index); }

    CWizardScanPage& scanPage(int index) { return page<CWizardScanPage>(index); }

    QString text(int pageIndex, int id)
    {
        auto* label = find<QLabel>(pageIndex, std::to_string(id).c_str());
        return label ? label->text() : QString();
    }
    QString status(int pageIndex) { return text(pageIndex, 1197); }
    QString logText(int pageIndex) { return scanPage(pageIndex).LogControl()->toPlainText(); }
    QPushButton* button(int pageIndex, int id) { return find<QPushButton>(pageIndex, std::to_string(id).c_str()); }

    // Until the page shows the end of its scan.
    bool waitForIdle(int pageIndex, int limitMs = fwtest::kLostEventMs)
    {
        return fwtest::waitFor(
            [&] { return app_.Analysis().running.load() == 0 && status(pageIndex) == "Idle"; }, limitMs);
    }

    bool wizardButtonsOff() { return !enabled(pui::kBackButtonId) && !enabled(pui::kNextButtonId); }

    int linesWith(int pageIndex, const QString& part) { return logText(pageIndex).count(part); }

    std::filesystem::path destination_;
    fwtest::HeldReads held_;
    std::function<bool(std::uint64_t position, std::size_t length)> failing_;
    std::shared_ptr<MemorySectorSource> source_;
};

}  // namespace recovery::ui::wizard_test
