/*
 * Holds decoded pictures by path within a byte budget, filled ahead of need by one worker thread.
 * Want replaces the list of wanted files and their scripts and starts the worker on first use.
 * Loop takes the next file with work left from NextWorkLocked, decodes it and runs its script with
 * the lock released, then stores the results through Hold. The held_ list runs from most recent to
 * least recent: Hold puts an entry at the front and TrimLocked releases from the back. Each entry
 * carries its file's size and modification time, and Find and FindResult hand it out only while
 * the file still matches them.
 */
#include "workspace/NeighbourPictures.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "imaging/file/FI_Image.h"
#include "script/uSerialize.h"

namespace pv {

TNeighbourPictures::TNeighbourPictures(std::size_t budgetBytes) : budget_(budgetBytes) {}

// Setting stop_ ends Loop at its next wait; a decode already under way finishes before join
// returns.
TNeighbourPictures::~TNeighbourPictures() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        wanted_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

TNeighbourPictures::TStamp TNeighbourPictures::StampOf(const std::string& path) {
    struct stat st {};
    // A missing or non-regular file gives the default stamp, whose size is -1.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // The modification time is in nanoseconds: 5 s and 7 ns give 5000000007.
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::size_t TNeighbourPictures::BytesOf(const TBitmap32& picture) {
    // Four bytes per pixel: a 40 x 30 picture counts 4800 bytes.
    return static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.Height()) *
           4;
}

std::size_t TNeighbourPictures::BytesOf(const TEntry& entry) {
    return BytesOf(*entry.picture) + (entry.result ? BytesOf(*entry.result) : 0);
}

std::string TNeighbourPictures::ScriptKey(const TImageScript& script) {
    // An empty key means no script to run, both for Ahead and for FindResult.
    if (script.Script.Count() == 0) return {};
    TByteWriter bytes;
    if (!script.Script.WriteToStream(bytes) || bytes.Failed()) return {};
    return bytes.TakeBytes();
}

TNeighbourPictures::TScriptAhead TNeighbourPictures::Ahead(const TImageScript* script) {
    if (!script) return {};
    std::string key = ScriptKey(*script);
    if (key.empty()) return {};
    // The worker runs its own copy, so the caller may change its script afterwards.
    return {std::make_shared<TScript>(CopyScript(script->Script)), std::move(key)};
}

void TNeighbourPictures::Want(const std::vector<std::string>& paths,
                              std::vector<TScriptAhead> scripts) {
    // With no budget the worker is never started.
    if (budget_ == 0) return;
    std::vector<TStamp> stamps;
    // The files are stamped before the lock is taken, so that stat calls never hold it.
    for (const std::string& p : paths) stamps.push_back(StampOf(p));
    // Padding with null scripts keeps scripts_ index for index with wanted_.
    scripts.resize(paths.size());
    {
        std::lock_guard lock(mutex_);
        // A file changed since its picture was read is read again.
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto it = FindLocked(paths[i]);
            if (it != held_.end() && it->stamp != stamps[i]) {
                // Dropping the stale entry makes NextWorkLocked treat the file as not held, so it
                // is decoded again.
                heldBytes_ -= BytesOf(*it);
                held_.erase(it);
            }
        }
        wanted_ = paths;
        scripts_ = std::move(scripts);
        // Each new wish tries every wanted file once more.
        tried_.clear();
        if (!worker_.joinable()) worker_ = std::thread([this] { Loop(); });
    }
    wake_.notify_all();
}

std::shared_ptr<const TBitmap32> TNeighbourPictures::Find(const std::string& path) {
    std::shared_ptr<const TBitmap32> picture;
    TStamp stamp;
    {
        std::lock_guard lock(mutex_);
        const auto it = FindLocked(path);
        if (it == held_.end()) return nullptr;
        picture = it->picture;
        stamp = it->stamp;
    }
    // The file changed since it was decoded: what is held is not its picture.
    if (StampOf(path) != stamp) return nullptr;
    return picture;
}

std::shared_ptr<const TBitmap32> TNeighbourPictures::FindResult(const std::string& path,
                                                                const std::string& key) {
    if (key.empty()) return nullptr;
    std::shared_ptr<const TBitmap32> result;
    TStamp stamp;
    {
        std::lock_guard lock(mutex_);
        const auto it = FindLocked(path);
        // A result is handed out only for the exact key it was made with.
        if (it == held_.end() || it->resultKey != key) return nullptr;
        result = it->result;
        stamp = it->stamp;
    }
    if (StampOf(path) != stamp) return nullptr;
    return result;
}

void TNeighbourPictures::Keep(const std::string& path, std::shared_ptr<const TBitmap32> picture) {
    if (!picture || budget_ == 0) return;
    // Stamped now: the caller decoded it just before.
    TEntry entry{path, StampOf(path), std::move(picture), {}, nullptr};
    std::lock_guard lock(mutex_);
    Hold(std::move(entry));
}

void TNeighbourPictures::Clear() {
    std::lock_guard lock(mutex_);
    held_.clear();
    heldBytes_ = 0;
    // With nothing wanted, a decode under way ends without being held.
    wanted_.clear();
    scripts_.clear();
}

std::size_t TNeighbourPictures::HeldBytes() {
    std::lock_guard lock(mutex_);
    return heldBytes_;
}

void TNeighbourPictures::WaitIdle() {
    std::unique_lock lock(mutex_);
    // Loop notifies idle_ after each file it finishes.
    idle_.wait(lock, [this] { return !busy_ && NextWorkLocked() < 0; });
}

std::list<TNeighbourPictures::TEntry>::iterator TNeighbourPictures::FindLocked(
    const std::string& path) {
    return std::find_if(held_.begin(), held_.end(),
                        [&](const TEntry& e) { return e.path == path; });
}

std::list<TNeighbourPictures::TEntry>::const_iterator TNeighbourPictures::FindLocked(
    const std::string& path) const {
    return std::find_if(held_.begin(), held_.end(),
                        [&](const TEntry& e) { return e.path == path; });
}

void TNeighbourPictures::TrimLocked() {
    while (heldBytes_ > budget_ && !held_.empty()) {
        heldBytes_ -= BytesOf(held_.back());
        held_.pop_back();
    }
}

int TNeighbourPictures::NextWorkLocked() const {
    for (std::size_t i = 0; i < wanted_.size(); ++i) {
        const std::string& p = wanted_[i];
        if (std::find(tried_.begin(), tried_.end(), p) != tried_.end()) continue;
        const auto held = FindLocked(p);
        if (held == held_.end()) return static_cast<int>(i);
        // A held picture whose result was made by another script, or never made, still has work
        // left.
        if (i < scripts_.size() && scripts_[i].Script && held->resultKey != scripts_[i].Key)
            return static_cast<int>(i);
    }
    return -1;
}

void TNeighbourPictures::Hold(TEntry entry) {
    const std::size_t bytes = BytesOf(entry);
    const auto same = FindLocked(entry.path);
    if (same != held_.end()) {
        heldBytes_ -= BytesOf(*same);
        held_.erase(same);
    }
    // The older entry for the path is already gone: a 200 x 200 picture (160000 bytes) over a
    // budget of 20100 removes it and holds nothing.
    if (bytes > budget_) return;
    held_.push_front(std::move(entry));
    heldBytes_ += bytes;
    TrimLocked();
}

void TNeighbourPictures::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        int index = -1;
        // The predicate records the index it found, so the search runs only once per wake.
        wake_.wait(lock, [&] {
            if (stop_) return true;
            index = NextWorkLocked();
            return index >= 0;
        });
        if (stop_) return;
        // Copies are taken because Want may replace wanted_ and scripts_ while the lock is
        // released.
        const std::string next = wanted_[static_cast<std::size_t>(index)];
        const TScriptAhead ahead = static_cast<std::size_t>(index) < scripts_.size()
                                       ? scripts_[static_cast<std::size_t>(index)]
                                       : TScriptAhead{};
        std::shared_ptr<const TBitmap32> picture;
        TStamp stamp;
        // A picture that is already held is not decoded again; only its script is run.
        if (const auto held = FindLocked(next); held != held_.end()) {
            picture = held->picture;
            stamp = held->stamp;
        }
        // busy_ keeps WaitIdle waiting while this file is worked on without the lock.
        busy_ = true;
        lock.unlock();

        bool decoded = false;
        if (!picture) {
            const TStamp before = StampOf(next);
            TFI_Image image;
            if (image.LoadPixelsFromFile(next).Ok() && image.Bitmap() && !image.Bitmap()->Empty()) {
                auto made = std::make_shared<TBitmap32>();
                made->Swap(*image.Bitmap());
                // A file that changed while it was read is not held.
                if (StampOf(next) == before) {
                    picture = std::move(made);
                    stamp = before;
                    decoded = true;
                }
            }
        }
        std::shared_ptr<TBitmap32> result;
        if (picture && ahead.Script &&
            BytesOf(*picture) * 2 <= budget_) {  // the picture and its result both held
            try {
                result = std::make_shared<TBitmap32>(*picture);
                // The script runs in place over a copy, so the held picture stays as decoded.
                ahead.Script->Run(*result, *result);
            } catch (const std::bad_alloc&) {
                result.reset();
            }
        }

        lock.lock();
        busy_ = false;
        // Still wanted. Done with once per wish: a picture the budget cannot
        // hold beside the others is not read again and again.
        const bool wanted = std::find(wanted_.begin(), wanted_.end(), next) != wanted_.end();
        // A file is marked tried even when it failed, so an unreadable file is not read again
        // until the next Want.
        if (wanted) tried_.push_back(next);
        if (wanted && picture) {
            // Hold may release the new entry at once, so the entry is looked up again afterwards.
            if (decoded) Hold(TEntry{next, stamp, picture, {}, nullptr});
            const auto entry = FindLocked(next);
            // The same picture still held (not released or replaced meanwhile).
            if (result && entry != held_.end() && entry->picture == picture) {
                // The bytes of the old result are removed before the new result's bytes are added,
                // so heldBytes_ stays exact.
                if (entry->result) heldBytes_ -= BytesOf(*entry->result);
                entry->resultKey = ahead.Key;
                entry->result = std::move(result);
                heldBytes_ += BytesOf(*entry->result);
                // This entry too goes when nothing else is left to release.
                TrimLocked();
            }
        }
        idle_.notify_all();
    }
}

}  // namespace pv
