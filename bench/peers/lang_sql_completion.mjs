// Runs @codemirror/lang-sql's schema completion as a black box on the requests of a job file and
// prints one JSON line per request: set-up of the completion source, the first request, the parse
// of the document, and the p50/p99 of repeated requests, in milliseconds of processor time.
// Usage: node lang_sql_completion.mjs job.json
import {readFileSync} from "node:fs";
import {EditorState} from "@codemirror/state";
import {CompletionContext} from "@codemirror/autocomplete";
import {ensureSyntaxTree} from "@codemirror/language";
import {sql, MySQL, schemaCompletionSource} from "@codemirror/lang-sql";

const job = JSON.parse(readFileSync(process.argv[2], "utf8"));
const now = () => {
    const u = process.cpuUsage();
    return (u.user + u.system) / 1e3;
};
const quantile = (xs, q) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const sources = {};
const setups = {};
for (const [name, schema] of Object.entries(job.catalogs)) {
    const t = now();
    sources[name] = schemaCompletionSource({dialect: MySQL, schema});
    setups[name] = now() - t;
}

for (const r of job.requests) {
    const source = sources[r.catalog];
    const state = EditorState.create({doc: r.text, extensions: [sql({dialect: MySQL})]});
    let t = now();
    ensureSyntaxTree(state, state.doc.length, 1e9);
    const parse = now() - t;
    const ask = async () => {
        const result = await source(new CompletionContext(state, r.cursor, true));
        return result ? result.options.length : 0;
    };
    t = now();
    const options = await ask();
    const first = now() - t;
    const samples = [];
    for (let i = 0; i < job.iterations; i++) {
        t = now();
        await ask();
        samples.push(now() - t);
    }
    console.log(JSON.stringify({catalog: r.catalog, context: r.context, where: r.where, setup: setups[r.catalog],
                                first, parse, p50: quantile(samples, 0.5), p99: quantile(samples, 0.99), options}));
}
