#include "scpi/messagerunner.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <vector>

#include "instrument/errorqueue.h"
#include "scpi/parser.h"

namespace scpi {

namespace {

// A long line lets the other clients and the sweeps' timers in between its units, after this
// many units, this many bytes of answers or this long, so no line holds the network thread for
// long: a query's unit exchange may run on that thread, and a line of a thousand of them would
// otherwise keep everyone else waiting for seconds.
constexpr int kUnitsBetweenTurns = 64;
constexpr std::size_t kAnswerBytesBetweenTurns = 16 * 1024;
constexpr std::chrono::microseconds kTimeBetweenTurns{2000};

void append(std::string& reply, std::vector<std::string>& responses) {
    for (const std::string& response : responses) {
        if (!reply.empty()) reply += ';';
        reply += response;
    }
    responses.clear();
}

}  // namespace

asio::awaitable<std::optional<std::string>> runProgramMessage(
    CommandSet& commands, std::shared_ptr<ConnectionState> state, std::string_view line,
    const ServerOptions& options, SessionPeaks& peaks, std::function<bool()> stopped) {
    const auto executor = co_await asio::this_coro::executor;
    MessageReader reader(line);
    std::vector<std::string> responses;
    std::string reply;
    int unitsSinceTurn = 0;
    std::size_t bytesAtTurn = 0;
    auto lastTurn = std::chrono::steady_clock::now();
    while (auto unit = reader.next()) {
        const auto now = std::chrono::steady_clock::now();
        if (++unitsSinceTurn > kUnitsBetweenTurns ||
            reply.size() - bytesAtTurn > kAnswerBytesBetweenTurns ||
            now - lastTurn > kTimeBetweenTurns) {
            co_await asio::post(executor, asio::use_awaitable);
            if (stopped()) co_return std::nullopt;
            unitsSinceTurn = 1;
            bytesAtTurn = reply.size();
            lastTurn = std::chrono::steady_clock::now();
        }
        peaks.unitBytes = std::max(peaks.unitBytes, unitBytes(*unit));
        co_await commands.execute(state, *unit, responses);
        const std::size_t answeredBefore = reply.size();
        append(reply, responses);
        peaks.replyBytes = std::max(peaks.replyBytes, reply.size());
        if (reply.size() > options.maxReplyBytes) {
            // The query that overflows answers "not a number", as a query that cannot be answered
            // does, so the client still gets its line and never waits out its time limit.
            reply.resize(answeredBefore);
            responses.emplace_back(CommandSet::kNotANumber);
            append(reply, responses);
            state->fail(instrument::error::kTooMuchData,
                        "the answers of one line exceed " + std::to_string(options.maxReplyBytes) +
                            " bytes; the rest of the line did not run");
            co_return reply;
        }
        if (stopped()) co_return std::nullopt;
    }
    if (reader.error()) {
        commands.reportParseError(*state, *reader.error(), responses);
        append(reply, responses);
    }
    co_return reply;
}

}  // namespace scpi
