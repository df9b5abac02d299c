#include "workspace/NeighbourPictures.h"

#include <sys/stat.h>

#include <algorithm>

#include "imaging/file/FI_Image.h"

namespace pv {

TNeighbourPictures::TNeighbourPictures(std::size_t budgetBytes) : budget_(budgetBytes) {}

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
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::size_t TNeighbourPictures::BytesOf(const TBitmap32& picture) {
    return static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.Height()) *
           4;
}

void TNeighbourPictures::Want(const std::vector<std::string>& paths) {
    if (budget_ == 0) return;
    std::vector<TStamp> stamps;
    for (const std::string& p : paths) stamps.push_back(StampOf(p));
    {
        std::lock_guard lock(mutex_);
        // A file changed since its picture was read is read again.
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto it = std::find_if(held_.begin(), held_.end(),
                                         [&](const TEntry& e) { return e.path == paths[i]; });
            if (it != held_.end() && it->stamp != stamps[i]) {
                heldBytes_ -= BytesOf(*it->picture);
                held_.erase(it);
            }
        }
        wanted_ = paths;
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
        const auto it = std::find_if(held_.begin(), held_.end(),
                                     [&](const TEntry& e) { return e.path == path; });
        if (it == held_.end()) return nullptr;
        picture = it->picture;
        stamp = it->stamp;
    }
    // The file changed since it was decoded: what is held is not its picture.
    if (StampOf(path) != stamp) return nullptr;
    return picture;
}

void TNeighbourPictures::Keep(const std::string& path, std::shared_ptr<const TBitmap32> picture) {
    if (!picture || budget_ == 0) return;
    // Stamped now: the caller decoded it just before.
    TEntry entry{path, StampOf(path), std::move(picture)};
    std::lock_guard lock(mutex_);
    Hold(std::move(entry));
}

void TNeighbourPictures::Clear() {
    std::lock_guard lock(mutex_);
    held_.clear();
    heldBytes_ = 0;
    wanted_.clear();
}

std::size_t TNeighbourPictures::HeldBytes() {
    std::lock_guard lock(mutex_);
    return heldBytes_;
}

void TNeighbourPictures::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] {
        if (busy_) return false;
        return std::all_of(wanted_.begin(), wanted_.end(), [this](const std::string& p) {
            return HeldLocked(p) || std::find(tried_.begin(), tried_.end(), p) != tried_.end();
        });
    });
}

bool TNeighbourPictures::HeldLocked(const std::string& path) const {
    return std::any_of(held_.begin(), held_.end(), [&](const TEntry& e) { return e.path == path; });
}

void TNeighbourPictures::Hold(TEntry entry) {
    const std::size_t bytes = BytesOf(*entry.picture);
    const auto same = std::find_if(held_.begin(), held_.end(),
                                   [&](const TEntry& e) { return e.path == entry.path; });
    if (same != held_.end()) {
        heldBytes_ -= BytesOf(*same->picture);
        held_.erase(same);
    }
    if (bytes > budget_) return;
    held_.push_front(std::move(entry));
    heldBytes_ += bytes;
    while (heldBytes_ > budget_ && !held_.empty()) {
        heldBytes_ -= BytesOf(*held_.back().picture);
        held_.pop_back();
    }
}

void TNeighbourPictures::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::string next;
        wake_.wait(lock, [&] {
            if (stop_) return true;
            for (const std::string& p : wanted_)
                if (!HeldLocked(p) && std::find(tried_.begin(), tried_.end(), p) == tried_.end()) {
                    next = p;
                    return true;
                }
            return false;
        });
        if (stop_) return;
        busy_ = true;
        lock.unlock();
        const TStamp before = StampOf(next);
        TFI_Image image;
        const bool read =
            image.LoadPixelsFromFile(next) && image.Bitmap() && !image.Bitmap()->Empty();
        std::shared_ptr<TBitmap32> picture;
        if (read) {
            picture = std::make_shared<TBitmap32>();
            picture->Swap(*image.Bitmap());
        }
        const TStamp after = StampOf(next);
        lock.lock();
        busy_ = false;
        // Still wanted, and the file did not change while it was read.
        const bool wanted = std::find(wanted_.begin(), wanted_.end(), next) != wanted_.end();
        // Tried once per wish: a picture the budget cannot hold beside the
        // others is not read again and again.
        if (wanted) tried_.push_back(next);
        if (picture && before == after && wanted) Hold(TEntry{next, before, std::move(picture)});
        idle_.notify_all();
    }
}

}  // namespace pv
