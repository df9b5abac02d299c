// TNeighbourPictures: pictures of the strip decoded ahead of need, so that
// the next or previous picture shows at once. The window says which files it
// wants ready (the current picture's neighbours); one worker thread decodes
// them, in the order given, while the window goes on. What is held is
// bounded in bytes: the pictures wanted last are kept, the others released
// first, and a picture larger than the whole budget is never held.
//
// With a script given for a wanted file, its result over the picture is made
// ahead too, so that a retouched picture shows at once as well; the result is
// handed out only for a script that is still the same (its key).
//
// A picture is handed out only while its file is unchanged (the same size and
// modification time as when it was decoded).
//
// Knows nothing of Qt; any thread may call it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/Bitmap32.h"
#include "script/uScript.h"

namespace pv {

class TNeighbourPictures {
public:
    explicit TNeighbourPictures(std::size_t budgetBytes);
    // Waits for the picture being decoded, if any.
    ~TNeighbourPictures();
    TNeighbourPictures(const TNeighbourPictures&) = delete;
    TNeighbourPictures& operator=(const TNeighbourPictures&) = delete;

    // A script to run ahead over a wanted file's picture: the worker's own
    // copy, and the key that tells two scripts apart (ScriptKey).
    struct TScriptAhead {
        std::shared_ptr<TScript> Script;  // null: none
        std::string Key;
    };
    // What a script does, as bytes: the same for two scripts that give the
    // same result; empty for no action.
    static std::string ScriptKey(const TImageScript& script);
    // The script to run ahead for one file: a copy of it with its key (none
    // for a script without actions).
    static TScriptAhead Ahead(const TImageScript* script);

    // The files wanted ready, most wanted first, and the script to run over
    // each (scripts[i] for paths[i]; fewer scripts: none for the others).
    // Pictures held for other files stay while the budget allows; nothing is
    // decoded with a budget of 0.
    void Want(const std::vector<std::string>& paths, std::vector<TScriptAhead> scripts = {});
    // The file's picture when it is held and the file has not changed since;
    // null otherwise (the caller decodes it itself).
    std::shared_ptr<const TBitmap32> Find(const std::string& path);
    // What the script of this key gives over the file's picture, when it was
    // made ahead and the file has not changed since; null otherwise.
    std::shared_ptr<const TBitmap32> FindResult(const std::string& path, const std::string& key);
    // Holds a picture the caller decoded (the one shown), as the most recent.
    void Keep(const std::string& path, std::shared_ptr<const TBitmap32> picture);
    // Releases every picture held.
    void Clear();
    // Bytes held now.
    std::size_t HeldBytes();
    // Blocks until every wanted file was read once, or was held already (tests).
    void WaitIdle();

private:
    struct TStamp {
        std::int64_t size = -1;
        std::int64_t mtimeNs = 0;
        bool operator==(const TStamp&) const = default;
    };
    struct TEntry {
        std::string path;
        TStamp stamp;
        std::shared_ptr<const TBitmap32> picture;
        std::string resultKey;  // the script result's; empty: none
        std::shared_ptr<const TBitmap32> result;
    };
    static TStamp StampOf(const std::string& path);
    static std::size_t BytesOf(const TBitmap32& picture);
    static std::size_t BytesOf(const TEntry& entry);
    // With the lock held: the next wanted file with work left (its picture
    // to read, or its script to run), or -1.
    int NextWorkLocked() const;
    std::list<TEntry>::iterator FindLocked(const std::string& path);
    std::list<TEntry>::const_iterator FindLocked(const std::string& path) const;
    // Releases the least recent entries until what is held fits the budget.
    void TrimLocked();
    void Loop();
    // With the lock held: puts the entry first and releases the oldest ones
    // beyond the budget.
    void Hold(TEntry entry);

    const std::size_t budget_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::list<TEntry> held_;  // most recent first
    std::size_t heldBytes_ = 0;
    std::vector<std::string> wanted_;
    std::vector<TScriptAhead> scripts_;  // for wanted_, index for index
    std::vector<std::string> tried_;  // wanted files done with (or found unreadable) since the wish
    bool busy_ = false;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace pv
