#pragma once
// The names the documents of a run are written to. Within a run no name is
// given to two documents; across processes a name is claimed in the publish
// ledger while a document is being made for it, so two processes over one
// tree never write the same document. Names are compared as their folder
// compares them: letter case counts, except in a folder that treats names
// differing only in case alike (FAT, exFAT, NTFS, SMB shares, casefolded
// ext4 folders).
//
// Shared by the workers of a run: every call takes its lock.

#include <map>
#include <mutex>
#include <string>

namespace core {

class PublishLedger;

// Whether the folder treats names that differ only in letter case alike.
bool FolderFoldsCase(const std::string& folder);

// "<folder>/<stem>-N<extension>" for N = 1, 2, ...: the names a renamed
// document may take ("film.jxd" gives "film-1.jxd").
std::string NumberedName(const std::string& path, int n);

class OutputNames {
public:
    // `ledger` may be null (or unusable): then only the run's own names count.
    explicit OutputNames(PublishLedger* ledger);

    // Reserves `output` for document `index` of the run. False when another
    // document of the run has it.
    bool Reserve(int index, const std::string& output);
    // Whether `output` is reserved for another document of the run.
    bool ReservedByOther(int index, const std::string& output);

    // Claims `output` for document `index` while it is made: reserved for it
    // in the run, and not being made by another running process. False
    // otherwise.
    bool Claim(int index, const std::string& output);
    // The first free numbered name beside `output` (nothing there, no other
    // document of the run or another process making it), claimed for
    // `index`; empty when none of the first thousands is free.
    std::string ClaimFreeName(int index, const std::string& output);
    // Gives up the claims of document `index` on `output` (the document is
    // named, or failed); its reservation in the run stays while `keep`.
    void Release(int index, const std::string& output, bool keep);

private:
    // The name as the folder compares it: absolute, and in lower case where
    // the folder folds case.
    std::string Key(const std::string& output, bool& foldsCase);

    PublishLedger* m_ledger;
    std::mutex m_lock;
    std::map<std::string, int> m_reserved;       // key -> document index
    std::map<std::string, bool> m_folderFolds;   // folder -> folds case
};

}  // namespace core
