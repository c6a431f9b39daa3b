/*
 * Keeps an error as a list of messages, outermost first, and turns the exception being handled
 * into that form. rethrow_with_context gets it from current_error and puts one more message in
 * front. render reads the finished chain to make the text.
 */
#include "error/error.hpp"

#include <boost/system/system_error.hpp>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

namespace telvanor {

error::error(std::string message) {
    chain_.push_back(std::move(message));
}

error error::context(std::string context) const& {
    // Copies the chain and hands the temporary to the rvalue overload, so the original stays
    // unchanged.
    return error(*this).context(std::move(context));
}

error error::context(std::string context) && {
    chain_.insert(chain_.begin(), std::move(context));
    return std::move(*this);
}

error os_error(int code) {
    return error(fmt::format("{} (os error {})",
                             std::error_code(code, std::generic_category()).message(), code));
}

error current_error() {
    try {
        // With no exception being handled, this throw calls std::terminate.
        throw;
    } catch (const error& e) {
        // Has to come before the std::exception clause, which would keep only what(), the
        // outermost message, and lose the causes.
        return e;
    } catch (const std::system_error& e) {
        if (e.code().category() == std::generic_category() ||
            e.code().category() == std::system_category())
            return os_error(e.code().value());
        return error(e.what());
    } catch (const boost::system::system_error& e) {
        if (e.code().category() == boost::system::system_category() ||
            e.code().category() == boost::system::generic_category())
            return os_error(e.code().value());
        return error(e.code().message());
    } catch (const std::exception& e) {
        return error(e.what());
    } catch (...) {
        return error("unknown failure");
    }
}

void rethrow_with_context(std::string context) {
    throw current_error().context(std::move(context));
}

namespace {

void append_indented(std::string& out, std::string_view message, std::string_view indent) {
    for (char c : message) {
        out += c;
        if (c == '\n')
            out += indent;
    }
}

} // namespace

std::string render(const error& e) {
    std::string out = e.message();
    auto causes = e.causes();
    if (causes.empty())
        return out;
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
        out += "\n    ";
        append_indented(out, causes.front(), "    ");
        return out;
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
        // Five columns, a colon and a space make seven, the indent that lines up the further lines
        // of a cause.
        fmt::format_to(std::back_inserter(out), "\n{:>5}: ", i);
        append_indented(out, causes[i], "       ");
    }
    return out;
}

} // namespace telvanor
