// The file a run writes: checked before any work starts, and written so that it appears under
// its name complete or not at all. Until it is committed it has no name (or, where the file
// system cannot make a file without one, a hidden temporary name beside the destination); a
// run that stops, fails, runs out of disk or is killed leaves nothing behind, and an existing
// file of that name is untouched until the one step that replaces it.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A path that names a symbolic link is saved through it: the file goes where the link leads
// (links to links followed), its temporary file beside that target, and the link stays.

// Whether a file can be saved as `outputPath`: nothing when it can; otherwise what stands in
// the way, for people ("PATH: is a folder"): the path names a folder or something else that is
// not a regular file, its folder is missing or cannot be written, its name is longer than the
// folder's file system allows, a file there cannot be replaced, a link leads nowhere a file can
// be saved, or it is one of the `inputs` (the same name, or the same file under another name
// or through a link).
[[nodiscard]] std::optional<std::string> CheckOutputPath(const std::string& outputPath,
                                                         const std::vector<std::string>& inputs);

class COutputFile {
  public:
    enum class Kind {
        UnnamedFirst,  // a file with no name where the file system can make one
        Named,         // a hidden temporary name from the start
    };

    explicit COutputFile(Kind kind = Kind::UnnamedFirst) : m_kind(kind) {}
    // Discards the file unless it was committed.
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Creates the new file in the folder of `path` (of its target, for a link), with the
    // permissions a newly created file gets (0666 less the umask). A temporary name fits
    // wherever the file's own does. False, with the reason for people, when it cannot be made.
    [[nodiscard]] bool Create(const std::string& path, std::string& reason);
    // The descriptor to write the contents through; it stays open until the object goes.
    int Descriptor() const { return m_hFile; }
    // Puts the written file in place under its name, replacing a file of that name in one
    // step. False, with the reason for people, when it cannot (nothing is left behind then).
    [[nodiscard]] bool Commit(std::string& reason);

  private:
    [[nodiscard]] bool CreateNamed(std::string& reason);
    [[nodiscard]] bool LinkUnnamed(std::string& reason);
    void Discard();

    Kind m_kind;
    int m_hFolder = -1;
    int m_hFile = -1;
    std::string m_strName;      // the file's name in its folder
    std::string m_strTempName;  // the temporary name in the folder, once the file has one
    bool m_bCommitted = false;
};
