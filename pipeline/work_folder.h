// The work folder of one run: its name, the paths in it, creating it and removing it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The paths of one run. The frame pattern is what the converter is asked to write (its "%d"
// is the frame number, counted from 1); the program itself never uses it as a format.
struct RunPaths {
    std::string m_strWorkFolder;     // no separator at the end
    std::string m_strFramePattern;   // work folder + "/output-%d.jpg"
    std::string m_strFrameListPath;  // work folder + "/framelist.txt"
};

// The temporary folder (ending in '/') followed by the GUID text.
std::string MakeWorkFolderName(const std::string& tempFolder, const std::string& guidText);

// The run's paths in `workFolder`.
RunPaths MakeRunPaths(const std::string& workFolder);

// A run's work folder, held for the run: a lock in it tells every other Kelvara process that the
// folder is in use. Removing it (or destroying the object) removes the folder and all in it.
class CWorkFolder {
  public:
    CWorkFolder(RunPaths paths, int lockFd);
    ~CWorkFolder();
    CWorkFolder(const CWorkFolder&) = delete;
    CWorkFolder& operator=(const CWorkFolder&) = delete;

    const RunPaths& Paths() const { return m_paths; }
    // Removes the folder with everything in it, then lets the lock go; true when all is gone.
    // Later calls do nothing and give true.
    [[nodiscard]] bool Remove();

  private:
    RunPaths m_paths;
    int m_hLock = -1;
};

// Makes the run's work folder (mode 0700) under `tempFolder`, named by the GUID text, and takes
// its lock; the folder appears under its name only once it is locked. Refuses, touching
// nothing, when there is no temporary folder, or when the GUID text is empty or not a plain
// folder name (the work folder would be the temporary folder itself or lie outside it, and
// removing it after the run would empty that); fails when the folder cannot be made or already
// exists.
[[nodiscard]] std::unique_ptr<CWorkFolder> CreateWorkFolder(const std::string& tempFolder,
                                                            const std::string& guidText);

// Removes the work folders under `tempFolder` that no live run holds: those a run left when it
// was killed or the machine went down. A folder whose lock is held is never touched. Gives the
// number removed.
int RemoveStaleWorkFolders(const std::string& tempFolder);

// Removes the files named by a process (ProcessFileName) in `tempFolder` whose process has
// ended: those left by a program that was killed. The file of a process that runs is never
// touched. Gives the number removed.
int RemoveStaleProcessFiles(const std::string& tempFolder);

// Frame `number`'s file: folder + "/output-" + number + ".jpg". Takes the run's frame pattern
// (a text ending in "/output-%d.jpg") or the work folder itself.
std::string FramePath(const std::string& workFolderOrPattern, int32_t number);

// Removes everything in `folder` and then the folder. A symbolic link is removed itself,
// never followed, and nothing outside the folder is touched; what cannot be removed is
// skipped and the rest still removed. True when everything, the folder included, is gone.
[[nodiscard]] bool DeleteWorkFolder(const std::string& folder);
