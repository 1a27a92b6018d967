// A type learned through the wizard finds its files in a disk image: first
// as the wizard added it, then imported from the file it wrote into a fresh
// registry.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <cstring>
#include <set>
#include <tuple>

#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/engine/volume/Volume.h"
#include "tests/recovery/ui/widgets/SignatureWizardSupport.h"

namespace recovery::signature_test {
namespace {

using Find = std::tuple<std::int64_t, std::string>;  // offset, name

// 6 MiB and 3 KiB: with the search's 2 MiB blocks the last one is short.
constexpr std::size_t kImageBytes = (6u << 20) + 3 * 1024;

// An application and its computer with the file types of the current
// registry loaded.
struct Computer {
    Computer()
    {
        app.SetMainWindow(window);
        app.SetPrompt(std::make_shared<ScriptedPrompt>());
        computer.Log().SetTimeStamp(false);
        computer.FileTypes().LoadFileTypes();
    }
    ~Computer() { app.Analysis().running = 0; }
    CApp app;
    CLocalComputer computer{app};
    std::shared_ptr<RecordingMessageTarget> window = std::make_shared<RecordingMessageTarget>();
};

class SignatureEndToEnd : public SignatureWizardFixture {
protected:
    // The finds of the type in the image, searched with the computer's types.
    static std::set<Find> search(CLocalComputer& computer, const std::filesystem::path& image, std::int32_t typeId)
    {
        std::shared_ptr<CVolume> volume = computer.OpenImageFile(image);
        EXPECT_TRUE(volume);
        if (!volume) return {};
        EXPECT_TRUE(volume->StartSectorAnalysis(false));
        volume->JoinAnalysisThreads();
        std::set<Find> finds;
        for (std::size_t i = 0; i < volume->store.Count(); ++i) {
            const FoundObject* o = volume->store.At(i);
            if (o->Is(found_flags::kRawFind) && o->typeId == typeId) finds.emplace(o->offset, o->name);
        }
        computer.StopAnalysis(volume, true);
        return finds;
    }
};

TEST_F(SignatureEndToEnd, TheLearnedTypeFindsItsFilesAsAddedAndAsImported)
{
    // The image: random bytes with the three samples and a fourth file of
    // the format planted at 512-aligned offsets, the last in the short last block.
    std::mt19937 random(4711);
    std::string image(kImageBytes, '\0');
    for (auto& c : image) c = static_cast<char>(random());
    std::vector<std::string> files;
    for (const auto& path : samples_) files.push_back(fwtest::readFile(path));
    files.push_back(madeUpFile(random, 3, 1500));
    const std::vector<std::size_t> offsets = {512 * 1001, (2u << 20) - 512, (4u << 20) + 4096, (6u << 20) + 1024};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t size = std::min(files[i].size(), image.size() - offsets[i]);
        std::memcpy(image.data() + offsets[i], files[i].data(), size);
    }
    const auto imagePath = dir_ / "disk.img";
    fwtest::writeFile(imagePath, image);
    const auto signatureFile = dir_ / "fern.filesig";

    std::int32_t typeId = 0;
    std::set<Find> expected;
    std::set<Find> asAdded;
    {
        Computer made;
        CLocalComputer& computer = made.computer;
        open(computer.FileTypes());
        addFiles(samples_);
        next();
        next();
        stampForm().LengthBox()->setValue(16);
        next();
        ASSERT_EQ(active(), pages::kTechnical);
        techForm().GroupBox()->setCurrentIndex(2);
        techForm().NamePrefixField()->setText("fwx");
        next();
        next();
        ASSERT_EQ(active(), pages::kFinish);
        find<QCheckBox>(pages::kFinish, "SendByMail")->setChecked(false);
        chooser_->answers.push_back({signatureFile.string()});
        typeId = wizard_->NewType().TypeId();
        EXPECT_GE(typeId, 1000);
        const std::string extension = wizard_->NewType().GetFirstExtension();
        EXPECT_EQ(extension, "FWX");
        EXPECT_EQ(wizard_->NewType().GroupId(), computer.FileTypes().Groups()[2]->GroupId());
        wizard_->PressFinish();
        drain();
        ASSERT_TRUE(wizard_.isNull() || wizard_->HasEnded());
        delete wizard_;
        ASSERT_NE(computer.FileTypes().FindById(typeId), nullptr);

        for (const std::size_t offset : offsets)
            expected.emplace(static_cast<std::int64_t>(offset), "fwx_" + std::to_string(offset) + "." + extension);
        asAdded = search(computer, imagePath, typeId);
    }
    EXPECT_EQ(asAdded, expected);

    fwtest::ScopedRegistry fresh;
    Computer made;
    ASSERT_EQ(made.computer.FileTypes().FindById(typeId), nullptr);
    ScriptedPrompt prompt;
    ASSERT_NE(made.computer.FileTypes().AddSignatureFile(signatureFile.string(), prompt), nullptr);
    EXPECT_EQ(search(made.computer, imagePath, typeId), expected);
}

}  // namespace
}  // namespace recovery::signature_test
