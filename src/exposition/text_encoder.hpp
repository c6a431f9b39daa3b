#pragma once

#include "exposition/format.hpp"
#include "registry/snapshot.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace telvanor::exposition {

// The most that encode_text can append for `families`. Room of this size made in `out`
// beforehand means encoding never reallocates, so the caller decides where the text lives.
std::size_t encoded_text_bound(const registry::snapshot& families);

// Appends the families to `out` in the text exposition format, in the order given (a
// gathered snapshot is already ordered). Throws telvanor::error for a family without series
// or name, or of the untyped kind; `out` may then hold the families before it.
void encode_text(const registry::snapshot& families, std::string& out);

// The same text, written while the registry is gathered (registry::gather with this as the
// sink), each series as it is collected: a scrape then needs no snapshot of every series
// beside its body. Room is made with `room`, ahead of each family for all its series at the
// size of the one at hand, so the body grows in one step even into an empty buffer, and in
// none into a buffer kept from a scrape of as many series. Throws as encode_text does.
class text_writer final : public registry::gather_sink {
public:
    text_writer(std::string& out, make_room room);
    ~text_writer();

    void family(const registry::metric_family& description, std::size_t series) override;
    void series(const registry::metric_sample& sample) override;

private:
    struct family_state;
    // Beyond the estimate: the small families after a large one fit without growing.
    static constexpr std::size_t slack = 64 * 1024;

    void ensure_room(std::size_t room, std::size_t times);

    std::string& out_;
    make_room room_;
    std::unique_ptr<family_state> state_;
};

} // namespace telvanor::exposition
