#pragma once

// The file-target list of the settings record. Its entries are kept as
// native path texts back to back in one block, which every copy of the list
// shares: copying a record costs a pointer, so a rotation cycle takes the
// list under the settings lock without copying it, and a list of 100,000
// entries is two allocations rather than hundreds of thousands. Changing a
// list whose block is shared first gives it a block of its own (copy on
// write), so no copy ever sees another's change.

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {

class FileTargets {
public:
    using Path = std::filesystem::path;
    using Native = std::basic_string_view<Path::value_type>;

    // Entries come out as paths made on demand, so the iterator hands out
    // values, not references.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Path;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Path;

        const_iterator() = default;
        const_iterator(const FileTargets* list, std::size_t index) : list_(list), index_(index) {}
        Path operator*() const { return (*list_)[index_]; }
        Path operator[](difference_type n) const { return (*list_)[index_ + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() { return ++index_, *this; }
        const_iterator operator++(int) { return {list_, index_++}; }
        const_iterator& operator--() { return --index_, *this; }
        const_iterator operator--(int) { return {list_, index_--}; }
        const_iterator& operator+=(difference_type n) { return index_ += static_cast<std::size_t>(n), *this; }
        const_iterator& operator-=(difference_type n) { return index_ -= static_cast<std::size_t>(n), *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }

    private:
        const FileTargets* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = Path;
    using size_type = std::size_t;

    FileTargets() = default;
    FileTargets(std::initializer_list<Path> paths);
    // Implicit, like the list of paths it stands for.
    FileTargets(const std::vector<Path>& paths);

    size_type size() const { return block_ ? block_->ends.size() : 0; }
    bool empty() const { return size() == 0; }
    Path operator[](size_type i) const { return Path(Path::string_type(native(i))); }
    Native native(size_type i) const {
        const size_type start = i == 0 ? 0 : block_->ends[i - 1];
        return Native(block_->units).substr(start, block_->ends[i] - start);
    }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Room for this many more entries of about this many native units in all.
    void reserve(size_type entries, size_type units = 0);
    void push_back(const Path& path) { push_back_native(path.native()); }
    void push_back_native(Native native);
    // The native form of UTF-8 text, which is valid text by construction.
    void push_back_text(std::string_view utf8);
    template <class... Args>
    void emplace_back(Args&&... args) {
        push_back(Path(std::forward<Args>(args)...));
    }
    void clear() { block_.reset(); }
    // Keeps the entries for which keep(native) is true, in their order.
    template <class Keep>
    void retain_if(Keep keep);

    friend bool operator==(const FileTargets& a, const FileTargets& b);
    friend bool operator==(const FileTargets& a, const std::vector<Path>& b);

private:
    struct Block {
        Path::string_type units;
        std::vector<size_type> ends;  // where each entry ends in units
    };
    // A block this list alone holds, made or copied first if need be.
    Block& own();

    std::shared_ptr<Block> block_;
};

template <class Keep>
void FileTargets::retain_if(Keep keep) {
    if (empty()) return;
    Block kept;
    kept.units.reserve(block_->units.size());
    kept.ends.reserve(size());
    for (size_type i = 0; i < size(); ++i) {
        const Native n = native(i);
        if (!keep(n)) continue;
        kept.units.append(n);
        kept.ends.push_back(kept.units.size());
    }
    if (kept.ends.size() == size()) return;
    block_ = kept.ends.empty() ? nullptr : std::make_shared<Block>(std::move(kept));
}

}  // namespace kelvane
