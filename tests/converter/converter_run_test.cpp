// The converter's command lines run for real: conv.dll (the system's ffmpeg) started by the
// runner on awkward paths.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "converter/commands.h"
#include "converter/redirect.h"
#include "gtest/gtest.h"
#include "runner_helpers.h"
#include "support/test_support.h"

namespace kelvara::test {
namespace {

// The converter is looked up beside the test programs, so the runs do not depend on an installed
// one.
std::string Converter() { return BinaryDir() + "/conv.dll"; }

// "WxH" of a picture's first video stream, as ffprobe reads it.
std::string PictureSize(const std::string& path) {
    // The csv options drop the section name and join the fields with an 'x', so the output is
    // "160x120" and a line end, which is cut off below.
    const CommandResult r =
        RunCommand({FfprobePath(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=width,height", "-of", "csv=p=0:s=x", path});
    std::string size = r.output;
    while (!size.empty() && (size.back() == '\n' || size.back() == '\r')) size.pop_back();
    return size;
}

// A folder whose name holds blanks, quotes, printf directives and non-ASCII letters.
std::string AwkwardFolder(const ScratchDir& scratch, const std::string& name) {
    // The "%d" matters most: if it were read as a pattern, the converter would put a number there
    // and write to another path.
    const std::string folder = scratch.file(name + " 50% %d %s 'q' \"x\" Grüße");
    std::filesystem::create_directories(folder);
    return folder;
}

// True when the converter started and its Done call arrived. It says nothing about the converter's
// success, so callers check the files or the collected output.
bool RunToEnd(CRecordingRedirect& runner, CRecordingOwner& owner, const ConverterCommand& command,
              RedirectMode mode) {
    // The descriptor is -1 for a source given by path. The command has to outlive the run; a
    // temporary passed by the caller does, as it lives until this function has returned.
    if (!runner.Start(command.args, command.text, mode, command.InputDescriptor())) return false;
    const bool ended = owner.WaitFor(RunnerCall::Done);
    // Stop comes even when the wait failed, so a converter that hangs is not left running into the
    // next test.
    runner.Stop();
    return ended;
}

TEST(ConverterRunTest, ProbeWritesThePreviewAtItsExactPath) {
    ScratchDir scratch;
    const std::string source = AwkwardFolder(scratch, "videos") + "/-clip ü.mp4";
    MakeClip(source, 2, 160, 120, 10);
    const std::string previewFolder = AwkwardFolder(scratch, "cache");
    const std::string preview = previewFolder + "/kelvaratemp.jpg";

    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    ASSERT_TRUE(RunToEnd(runner, owner, BuildProbeCommand(Converter(), source, preview),
                         RedirectMode::Collect));

    // Collect mode keeps what the converter prints, and this line is where the length of the clip
    // can be read.
    EXPECT_NE(runner.Collected().find("Duration: 00:00:02"), std::string::npos)
        << runner.Collected();
    EXPECT_NE(runner.Collected().find("160x120"), std::string::npos);
    EXPECT_EQ(runner.Collected().find("Invalid data found when processing input"),
              std::string::npos);
    ASSERT_TRUE(FileExists(preview)) << runner.Collected();
    EXPECT_EQ(PictureSize(preview), "160x120");
    // Nothing was written under a name made by expanding the '%'s of the folder.
    size_t entries = 0;
    // Looks at the top level of the scratch folder, where a wrongly expanded folder name would
    // show up beside the real ones.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        (void)entry;
        ++entries;
    }
    // The two are the "videos" and "cache" folders made above.
    EXPECT_EQ(entries, 2u);
}

// Restores the current folder when it goes out of scope.
class CurrentFolderGuard {
  public:
    CurrentFolderGuard() : m_strFolder(std::filesystem::current_path().string()) {}
    // Being a destructor, this also runs when an ASSERT leaves the test early, so later tests do
    // not start in a deleted folder.
    ~CurrentFolderGuard() { std::filesystem::current_path(m_strFolder); }

  private:
    std::string m_strFolder;
};

TEST(ConverterRunTest, RelativeSourceWithALeadingDashIsReadAsTheInputFile) {
    ScratchDir scratch;
    MakeClip(scratch.file("-clip.mp4"), 1, 96, 64, 10);
    // Declared after the scratch folder and so destroyed before it: the process has left that
    // folder by the time it is cleaned up.
    CurrentFolderGuard guard;
    std::filesystem::current_path(scratch.path());

    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    // Source and preview both begin with a dash; passed as they are, the converter would take the
    // preview's name for an option.
    ASSERT_TRUE(RunToEnd(runner, owner,
                         BuildProbeCommand(Converter(), std::string("-clip.mp4"), "-preview.jpg"),
                         RedirectMode::Collect));
    EXPECT_NE(runner.Collected().find("Duration: 00:00:01"), std::string::npos)
        << runner.Collected();
    ASSERT_TRUE(FileExists(scratch.file("-preview.jpg"))) << runner.Collected();
    EXPECT_EQ(PictureSize(scratch.file("-preview.jpg")), "96x64");
}

TEST(ConverterRunTest, ExtractionWritesNumberedFramesAndReportsProgress) {
    ScratchDir scratch;
    const std::string source = AwkwardFolder(scratch, "videos") + "/clip.mp4";
    MakeClip(source, 4, 160, 120, 10);
    const std::string work = AwkwardFolder(scratch, "work");
    const std::string pattern = work + "/output-%d.jpg";

    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    // Start 10 and length 20 are tenths: from second 1 for 2 seconds, which at 5 frames a second
    // makes about 10 frames.
    const ConverterCommand command =
        BuildExtractionCommand(Converter(), source, "", 5, true, 10, 20, 80, 60, pattern);
    ASSERT_TRUE(RunToEnd(runner, owner, command, RedirectMode::Progress));

    // 2 seconds at 5 frames per second, numbered from 1 without gaps, in the work folder.
    int frames = 0;
    while (FileExists(work + "/output-" + std::to_string(frames + 1) + ".jpg")) ++frames;
    EXPECT_GE(frames, 9);
    EXPECT_LE(frames, 11);
    // Ends the test here if nothing was written, because the names below are built from the count.
    ASSERT_GE(frames, 1);
    EXPECT_EQ(PictureSize(work + "/output-1.jpg"), "80x60");
    EXPECT_EQ(PictureSize(work + "/output-" + std::to_string(frames) + ".jpg"), "80x60");

    const std::vector<int32_t> progress = owner.Progress();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(progress.empty());
    for (const int32_t seconds : progress) {
        EXPECT_GE(seconds, 0);
        // The length is 2 seconds; one more is allowed for the way the converter reports its last
        // position.
        EXPECT_LE(seconds, 3);
    }
    EXPECT_EQ(owner.Messages().back().call, RunnerCall::Done);
    // Progress mode passes the output on as seconds and collects none of it.
    EXPECT_EQ(runner.Collected(), "");
}

// A source handed over as the file opened before is what the converter reads, whatever has
// taken its name since: here a FIFO, which the converter would wait on for ever.
TEST(ConverterRunTest, AnOpenedSourceIsReadWhateverTakesItsName) {
    ScratchDir scratch;
    const std::string source = scratch.file("clip.mp4");
    MakeClip(source, 2, 96, 64, 10);
    // O_CLOEXEC closes this descriptor in any program started, so the converter can have the file
    // only because the runner hands it over.
    const ConverterSource opened(source, std::make_shared<const CFileDescriptor>(
                                             open(source.c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_TRUE(opened.file->Valid());
    // Removing the name leaves the open file intact; its data stays readable through the
    // descriptor.
    std::filesystem::remove(source);
    ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
    // The converter does not create folders for its pictures, so this one has to exist beforehand.
    std::filesystem::create_directories(scratch.file("work"));

    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    ASSERT_TRUE(RunToEnd(runner, owner,
                         BuildProbeCommand(Converter(), opened, scratch.file("p.jpg")),
                         RedirectMode::Collect));
    EXPECT_NE(runner.Collected().find("from '/proc/self/fd/3':"), std::string::npos)
        << runner.Collected();
    EXPECT_NE(runner.Collected().find("Duration: 00:00:02"), std::string::npos);
    EXPECT_EQ(PictureSize(scratch.file("p.jpg")), "96x64");

    CRecordingOwner extractionOwner;
    CRecordingRedirect extraction(extractionOwner);
    // The second run uses the same opened file. Opening it through /proc starts at the beginning
    // again, so the first run's reading does not matter.
    const ConverterCommand frames = BuildExtractionCommand(
        Converter(), opened, "", 10, false, 0, 20, 96, 64, scratch.file("work/output-%d.jpg"));
    ASSERT_TRUE(RunToEnd(extraction, extractionOwner, frames, RedirectMode::Progress));
    EXPECT_EQ(extractionOwner.Messages().back().value, 0);
    // 2 seconds at 10 frames a second, exactly: the clip has that rate itself and is read from its
    // start.
    EXPECT_EQ(FolderNames(scratch.file("work")).size(), 20u);
}

TEST(ConverterRunTest, MissingConverterCannotBeStarted) {
    ScratchDir scratch;
    const ConverterCommand command = BuildProbeCommand(
        scratch.file("conv.dll"), scratch.file("clip.mp4"), scratch.file("kelvaratemp.jpg"));
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    // The scratch folder holds no conv.dll, so Start itself has to report the failure, and there
    // is no Done to wait for.
    EXPECT_FALSE(runner.Start(command.args, command.text, RedirectMode::Collect));
    EXPECT_EQ(runner.Output(), "Unable to start " + command.text + "\n");
    // Stop is called after the failed Start as well, and must not send the owner a Done for a run
    // that did not take place.
    runner.Stop();
    EXPECT_TRUE(owner.Messages().empty());
}

TEST(ConverterRunTest, StoppingARunningExtractionLeavesNoConverterBehind) {
    ScratchDir scratch;
    const std::string source = scratch.file("clip.mp4");
    MakeClip(source, 20, 320, 240, 25);
    std::filesystem::create_directories(scratch.file("work"));

    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    // 200 tenths at 20 frames a second are 400 pictures, enough work for Stop to arrive while the
    // converter is still busy.
    const ConverterCommand command = BuildExtractionCommand(
        Converter(), source, "", 20, true, 0, 200, 320, 240, scratch.file("work/output-%d.jpg"));
    ASSERT_TRUE(runner.Start(command.args, command.text, RedirectMode::Progress));
    runner.Stop();
    // Counted straight after Stop without waiting, so the one Done call has to be made before Stop
    // returns.
    EXPECT_EQ(owner.Count(RunnerCall::Done), 1u);
    // No child left, not even one waiting to be reaped.
    int status = 0;
    // With WNOHANG, 0 would mean a child still running and a positive number one just reaped; -1
    // with ECHILD means there is none.
    EXPECT_LT(waitpid(-1, &status, WNOHANG), 0);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace kelvara::test
