/*
 * Runs the cloud catalog and its retention against a bucket held in memory behind a local HTTP
 * server. The bucket answers listings with folders and keys outside the requested prefix, and can
 * resolve dot segments when it deletes, so the tests show which keys retention really removes. A
 * test fills a map, hands a copy to the bucket, runs the catalog through an S3Client and then
 * compares the bucket's remaining objects with the map. The last test covers jobs that have no
 * cloud target.
 */
#include "core/backup/cloud_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/storage/quarn_error.h"
#include "support/http_server.h"

namespace quarn {
namespace {

using test::LocalServer;
using test::Reply;
using test::SeenRequest;

// Keys and query values arrive percent-encoded and must be decoded before they are compared with
// the plain keys in the map.
std::string decode(const std::string& s) { return test::percentDecoded(s); }

// A complete dump folder whose "begin" is the given time.
void addDump(std::map<std::string, std::string>& objects, const std::string& folder,
             const std::string& begin) {
    // The date is in the metadata, while an empty object in "@.done.json" is enough to make the
    // dump complete and so a candidate for retention.
    objects[folder + "/@.json"] = "{\"begin\": \"" + begin + "\"}";
    objects[folder + "/@.done.json"] = "{}";
    objects[folder + "/data"] = "rows";
}

// A bucket in memory that also lists what a misbehaving service might: folders and keys outside
// the prefix that was asked for.
class HostileBucket {
  public:
    // `resolveDots`: a DELETE goes to its key with "." and ".." segments resolved, as a proxy that
    // normalises paths would send it.
    explicit HostileBucket(std::map<std::string, std::string> objects, bool resolveDots = false)
        : objects_(std::move(objects)),
          resolveDots_(resolveDots),
          server_([this](const SeenRequest& r) { return answer(r); }) {}

    CloudTarget target() const {
        return CloudTarget{UUID::random(), CloudTarget::Provider::custom, "bucket", "", "", server_.url(),
                           "AKID"};
    }
    // Returns a copy taken under the lock, because answer() changes the map when it handles a
    // DELETE.
    std::map<std::string, std::string> objects() {
        std::lock_guard l(m_);
        return objects_;
    }

  private:
    // Handles three kinds of request: DELETE, a plain read when "list-type" is absent, and
    // otherwise a listing, grouped into folders if a delimiter is given. The lock is held
    // throughout, so a request sees one state of the map.
    Reply answer(const SeenRequest& r) {
        std::lock_guard l(m_);
        auto q = r.target.find('?');
        // The key is what stands between "/bucket/" and the query. Without a query q is npos, and
        // the length is still far larger than the string, so substr simply takes the rest.
        std::string key =
            decode(r.target.substr(std::string("/bucket/").size(), q - std::string("/bucket/").size()));
        std::map<std::string, std::string> params;
        if (q != std::string::npos) {
            std::string rest = r.target.substr(q + 1);
            size_t pos = 0;
            while (pos < rest.size()) {
                size_t amp = rest.find('&', pos);
                std::string pair = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
                auto eq = pair.find('=');
                // Decoding comes after the split, so an encoded "&" or "=" inside a value isn't
                // mistaken for a separator.
                params[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
                if (amp == std::string::npos) break;
                pos = amp + 1;
            }
        }
        if (r.method == "DELETE") {
            // A key that isn't there still gets 204, as S3 answers a delete of a missing object.
            objects_.erase(resolveDots_ ? resolved(key) : key);
            return Reply{204};
        }
        if (!params.count("list-type")) {
            auto it = objects_.find(key);
            if (it == objects_.end()) return Reply{404, "<Error><Code>NoSuchKey</Code></Error>"};
            return Reply{200, it->second};
        }
        std::string prefix = params["prefix"];
        std::string xml = "<ListBucketResult><IsTruncated>false</IsTruncated>";
        if (params.count("delimiter")) {
            // Many keys share a folder, and the set lists it once, in key order.
            std::set<std::string> folders;
            for (const auto& [k, v] : objects_) {
                if (!k.starts_with(prefix)) continue;
                // Searching from the end of the prefix finds the next level: for prefix
                // "jobs/nightly/" the key "jobs/nightly/2025-01-02T00-00-00/data" gives
                // "jobs/nightly/2025-01-02T00-00-00/".
                auto slash = k.find('/', prefix.size());
                if (slash != std::string::npos) folders.insert(k.substr(0, slash + 1));
            }
            // Added to each folder listing whatever was asked for: one folder outside the prefix
            // and one that lies a level too deep below it.
            folders.insert("elsewhere/2024-01-01T00-00-00/");
            folders.insert(prefix + "deep/2024-01-01T00-00-00/");
            for (const auto& f : folders)
                xml += "<CommonPrefixes><Prefix>" + f + "</Prefix></CommonPrefixes>";
        } else {
            for (const auto& [k, v] : objects_)
                if (k.starts_with(prefix))
                    xml += "<Contents><Key>" + k + "</Key><Size>" + std::to_string(v.size()) +
                           "</Size></Contents>";
            // Each plain listing also offers this key. A caller that deletes what it was given
            // without checking the prefix would lose it.
            xml += "<Contents><Key>elsewhere/keep-me</Key><Size>1</Size></Contents>";
        }
        return Reply{200, xml + "</ListBucketResult>"};
    }

    // Walks the segments with a stack: "." is skipped and ".." removes the last one.
    // "jobs/nightly/2025-01-02T00-00-00/../../../precious" pushes three segments, pops three and
    // ends as "precious".
    static std::string resolved(const std::string& key) {
        std::vector<std::string> pieces;
        size_t start = 0;
        while (true) {
            size_t slash = key.find('/', start);
            std::string piece = key.substr(start, slash == std::string::npos ? slash : slash - start);
            if (piece == "..") {
                // A ".." with nothing left above it is dropped, so the result can't climb over the
                // top.
                if (!pieces.empty()) pieces.pop_back();
            } else if (piece != ".") {
                pieces.push_back(piece);
            }
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        std::string out;
        for (const auto& p : pieces) out += (out.empty() ? "" : "/") + p;
        return out;
    }

    std::mutex m_;
    std::map<std::string, std::string> objects_;
    bool resolveDots_;
    // Declared last on purpose: its handler uses the mutex, the map and the flag, so they must be
    // built before the server starts and outlive it.
    LocalServer server_;
};

// The foreign dumps are dated 2024, older than both dumps of the job. Retention that went by date
// alone and kept one would delete them first.
TEST(CloudCatalog, RetentionStaysInsideTheJobPrefix) {
    std::map<std::string, std::string> objects;
    auto add = [&](const std::string& folder, const std::string& begin) { addDump(objects, folder, begin); };
    add("jobs/nightly/2025-01-02T00-00-00", "2025-01-02 00:00:00");
    add("jobs/nightly/2025-01-01T00-00-00", "2025-01-01 00:00:00");
    add("elsewhere/2024-01-01T00-00-00", "2024-01-01 00:00:00");
    add("jobs/nightly/deep/2024-01-01T00-00-00", "2024-01-01 00:00:00");
    objects["elsewhere/keep-me"] = "x";
    HostileBucket bucket(objects);
    S3Client client(bucket.target(), "secret");

    // The listing offers the foreign folders; the catalog describes what it is given...
    EXPECT_EQ(CloudCatalog::dumps(client, "jobs/nightly").size(), 4u);
    // ...but retention deletes only the old dump directly under the job's prefix.
    CloudCatalog::applyRetention(RetentionPolicy{1}, client, "jobs/nightly");
    auto left = bucket.objects();
    for (const auto& [k, v] : objects) {
        SCOPED_TRACE(k);
        // Of the job's two dumps the one from 2 January is the newest and stays, so just the keys
        // of 1 January may be gone.
        EXPECT_EQ(left.count(k), k.starts_with("jobs/nightly/2025-01-01T00-00-00/") ? 0u : 1u);
    }
}

// Keys with a "." or ".." segment must not be sent for deletion, because this bucket would resolve
// them to some other object. The other keys of an old dump still go, and the skipped ones are
// reported in one error at the end.
TEST(CloudCatalog, RetentionLeavesKeysWithDotSegmentsAndReportsThem) {
    std::map<std::string, std::string> objects;
    auto add = [&](const std::string& folder, const std::string& begin) { addDump(objects, folder, begin); };
    add("jobs/nightly/2025-01-03T00-00-00", "2025-01-03 00:00:00");
    add("jobs/nightly/2025-01-02T00-00-00", "2025-01-02 00:00:00");
    add("jobs/nightly/2025-01-01T00-00-00", "2025-01-01 00:00:00");
    const std::vector<std::string> dotted = {"jobs/nightly/2025-01-02T00-00-00/../../../precious",
                                             "jobs/nightly/2025-01-02T00-00-00/./data",
                                             "jobs/nightly/2025-01-01T00-00-00/x/.."};
    for (const auto& k : dotted) objects[k] = "looks like a dump file";
    objects["precious"] = "another system's object";
    // Dots count when they form a whole segment; this key is an ordinary one and must be pruned
    // with its dump.
    objects["jobs/nightly/2025-01-01T00-00-00/a..b"] = "dots inside a name are no segment";
    objects["jobs/nightly/2025-01-01T00-00-00/x"] = "what the dotted key resolves to";
    HostileBucket bucket(objects, /*resolveDots=*/true);
    S3Client client(bucket.target(), "secret");

    try {
        CloudCatalog::applyRetention(RetentionPolicy{1}, client, "jobs/nightly");
        // Pruning succeeds in part here, so a call that returns normally would hide the keys left
        // behind.
        ADD_FAILURE() << "no report";
    } catch (const QuarnError& e) {
        const std::string text = e.what();
        // Two of the dotted keys lie in the dump of 2 January and one in that of 1 January, so a
        // total of 3 proves that the report covers both dumps.
        EXPECT_NE(text.find("3 keys with a \".\" or \"..\" segment"), std::string::npos) << text;
        for (const auto& k : dotted) EXPECT_NE(text.find("\"" + k + "\""), std::string::npos) << k;
    }
    // Both old dumps were pruned (the older one too, after the first reported), except the dotted
    // keys; what they would resolve to was never touched.
    auto left = bucket.objects();
    for (const auto& [k, v] : objects) {
        SCOPED_TRACE(k);
        // A key should be gone if it belongs to the job, isn't part of the newest dump and isn't
        // one of the dotted keys.
        const bool pruned = !k.starts_with("jobs/nightly/2025-01-03") && k.starts_with("jobs/nightly/") &&
                            std::find(dotted.begin(), dotted.end(), k) == dotted.end();
        EXPECT_EQ(left.count(k), pruned ? 0u : 1u);
    }
}

// These overloads take the job alone. Without a cloud target there is nothing to list or prune, so
// they return an empty list and do nothing, with no client or server involved.
TEST(CloudCatalog, JobsWithoutATargetNeedNoClient) {
    BackupJob local;
    local.name = "local only";
    EXPECT_TRUE(CloudCatalog::dumps(local).empty());
    EXPECT_NO_THROW(CloudCatalog::applyRetention(RetentionPolicy{1}, local));
}

}  // namespace
}  // namespace quarn
