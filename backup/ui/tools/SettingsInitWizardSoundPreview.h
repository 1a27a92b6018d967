#pragma once

// Sound themes (named sets of five alert sounds below the program's media
// folder) and the small window that plays one theme's sounds in turn.

#include <QDialog>

#include <array>
#include <string>

class QGridLayout;
class QLabel;

struct TSoundTheme {
    const char* folder;  // below "Media\" in the program folder
    const char* started;
    const char* finished;
    const char* warning;
    const char* error;
    const char* newDisk;
};

inline constexpr std::array<TSoundTheme, 2> kSoundThemes = {{
    {"Male Voice", "MaleTaskStarted.wav", "MaleTaskFinished.wav", "MaleWarning.wav", "MaleError.wav",
     "MaleNewDisk.wav"},
    {"Ambient", "TaskStarted.wav", "TaskFinished.wav", "Warning.wav", "Error.wav", "NewDisk.wav"},
}};

// A sound of a theme as the settings store it: "Media/" + folder + "/" + file.
std::string SoundThemeFile(const TSoundTheme& theme, const char* file);

class TSoundThemePreviewForm : public QDialog {
public:
    static constexpr int kDefaultWaitMs = 101 * 20;

    // A tool window on top of `owner`, centred on it.
    explicit TSoundThemePreviewForm(QWidget* owner);

    // Plays the theme's five sounds in turn, each followed by a wait in
    // which events are still served, until the last one or a stop.
    void Play(const TSoundTheme& theme);
    // Stops the sound; the preview ends after the current wait.
    void Stop();

    bool Stopped() const { return stopped_; }
    // The row of the ">>" marker, 0 to 4.
    int MarkerRow() const { return markerRow_; }
    int WaitMs = kDefaultWaitMs;

    void FormCreate();

private:
    void wait();
    void moveMarker(int row);

    QGridLayout* grid_ = nullptr;
    QLabel* marker_ = nullptr;
    int markerRow_ = 0;
    bool stopped_ = false;
};
