// Handle numbers for the system engine's objects.
#include "system_engine/handle_table.hpp"

namespace vt::platform::wininet::detail {

// Numbers the engine's objects, finds them again and takes them out with all that was opened from
// them. An entry knows only its parent's number, so removal searches the whole map for children.
// Lookups remember the last hit, which removal has to forget before the entry goes.
handle_number handle_table::add(handle_number parent, handle_object object) {
    handle_number h = next_;
    // Passes over 0 and numbers still in use: after 4294967295, next_ wraps to 0 and the following
    // handle is 1 if that is free.
    while (h == 0 || entries_.count(h) != 0) {
        ++h;
    }
    next_ = h + 1;
    auto entry = std::make_unique<handle_entry>();
    entry->parent = parent;
    entry->object = std::move(object);
    entries_.emplace(h, std::move(entry));
    return h;
}

handle_entry* handle_table::find(handle_number h) {
    if (h == 0) {
        return nullptr;
    }
    // A transfer asks for the same handle two million times per GiB.
    if (h == recent_number_) {
        return recent_entry_;
    }
    const auto it = entries_.find(h);
    if (it == entries_.end()) {
        return nullptr;
    }
    recent_number_ = h;
    recent_entry_ = it->second.get();
    return recent_entry_;
}

std::vector<std::unique_ptr<handle_entry>> handle_table::remove_tree(handle_number h) {
    std::vector<std::unique_ptr<handle_entry>> removed;
    if (find(h) == nullptr) {
        return removed;
    }
    // Collected first, because the recursion erases from the map this loop walks.
    std::vector<handle_number> children;
    for (const auto& [number, entry] : entries_) {
        if (entry->parent == h) {
            children.push_back(number);
        }
    }
    for (handle_number child : children) {
        for (auto& e : remove_tree(child)) {
            removed.push_back(std::move(e));
        }
    }
    if (recent_number_ == h) {
        recent_number_ = 0;
        recent_entry_ = nullptr;
    }
    const auto it = entries_.find(h);
    removed.push_back(std::move(it->second));
    entries_.erase(it);
    return removed;
}

} // namespace vt::platform::wininet::detail
