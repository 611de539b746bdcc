/*
 * Computes a run's length, converts run records to and from JSON, and hashes them. An unfinished
 * run has no finishedAt, which carries through all three: no duration, no key in the JSON, and
 * only a presence flag in the hash. A new field has to be added to both JSON functions and to the
 * hash.
 */
#include "core/model/run_record.h"

#include <limits>

namespace quarn {

namespace {

// A JSON integer that fits a signed 64-bit value; floats and booleans are refused.
std::int64_t int64From(const Json& v) {
    // The JSON parser stores non-negative integers as unsigned, so this branch takes the negative
    // ones and ordinary byte counts go through the next.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    // Reached by unsigned values above 2^63 - 1 and by everything that is not an integer. Unlike
    // intValue, this refuses 3.0 as well.
    decodeFailure("expected a 64-bit integer", v);
}

}  // namespace

std::optional<double> RunRecord::duration() const {
    if (!finishedAt) return std::nullopt;
    return static_cast<double>((*finishedAt - startedAt).count());
}

void to_json(Json& j, const RunRecord& r) {
    j = Json::object();
    j["id"] = r.id;
    j["kind"] = r.kind;
    putOptional(j, "jobID", r.jobID);
    j["connectionID"] = r.connectionID;
    j["title"] = r.title;
    j["path"] = r.path;
    j["startedAt"] = r.startedAt;
    putOptional(j, "finishedAt", r.finishedAt);
    j["status"] = r.status;
    putOptional(j, "bytes", r.bytes);
    putOptional(j, "message", r.message);
    j["scheduled"] = r.scheduled;
}

void from_json(const Json& j, RunRecord& r) {
    RunRecord out;
    out.id = required<UUID>(j, "id");
    out.kind = required<RunRecord::Kind>(j, "kind");
    out.jobID = optional<UUID>(j, "jobID");
    out.connectionID = required<UUID>(j, "connectionID");
    out.title = required<std::string>(j, "title");
    out.path = required<std::string>(j, "path");
    out.startedAt = required<Date>(j, "startedAt");
    out.finishedAt = optional<Date>(j, "finishedAt");
    out.status = required<RunRecord::Status>(j, "status");
    // Read through member so that a missing key leaves bytes empty, while a present value must
    // pass the strict integer check.
    if (const Json* b = member(j, "bytes")) out.bytes = int64From(*b);
    out.message = optional<std::string>(j, "message");
    out.scheduled = required<bool>(j, "scheduled");
    r = std::move(out);
}

}  // namespace quarn

std::size_t std::hash<quarn::RunRecord>::operator()(const quarn::RunRecord& r) const noexcept {
    std::size_t h = 0;
    // Each step folds in the hash so far, so the result depends on the order of the fields as well
    // as their values.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
    auto mixOptional = [&](const auto& o) {
        // Presence is mixed in before the value, so an absent optional and a present one holding
        // zero take different steps.
        mix(o.has_value());
        if (o) mix(std::hash<std::decay_t<decltype(*o)>>{}(*o));
    };
    mix(std::hash<quarn::UUID>{}(r.id));
    mix(std::hash<std::string_view>{}(quarn::rawValue(r.kind)));
    mixOptional(r.jobID);
    mix(std::hash<quarn::UUID>{}(r.connectionID));
    mix(std::hash<std::string>{}(r.title));
    mix(std::hash<std::string>{}(r.path));
    // Dates are hashed through their tick count since the epoch.
    mix(std::hash<std::int64_t>{}(r.startedAt.time_since_epoch().count()));
    mix(r.finishedAt.has_value());
    if (r.finishedAt) mix(std::hash<std::int64_t>{}(r.finishedAt->time_since_epoch().count()));
    mix(std::hash<std::string_view>{}(quarn::rawValue(r.status)));
    mixOptional(r.bytes);
    mixOptional(r.message);
    mix(r.scheduled);
    return h;
}
