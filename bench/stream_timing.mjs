// Time from the request to the first and to the last event of a default stream (1000 events),
// over HTTP/2, measured on the client. Prints one line per run and the medians.
import http2 from 'node:http2';

const BASE_URL = process.env.QUILLMERE_URL ?? 'https://127.0.0.1:3000';
const RUNS = Number(process.env.RUNS ?? 5);

function once() {
    return new Promise((resolve, reject) => {
        const session = http2.connect(BASE_URL, { rejectUnauthorized: false });
        session.on('error', reject);
        session.on('connect', () => {
            const started = process.hrtime.bigint();
            let first;
            let events = 0;
            const stream = session.request({ ':path': '/api/simulate/stream' });
            stream.setEncoding('utf8');
            stream.on('data', (chunk) => {
                first ??= process.hrtime.bigint();
                events += chunk.split('\n\n').length - 1;
            });
            stream.on('end', () => {
                const last = process.hrtime.bigint();
                session.close();
                resolve({ first: Number(first - started) / 1e6, last: Number(last - started) / 1e6, events });
            });
            stream.on('error', reject);
        });
    });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = [];
for (let i = 0; i < RUNS; i++) {
    const r = await once();
    results.push(r);
    console.log(`run ${i + 1}: first event ${r.first.toFixed(2)} ms, last event ${r.last.toFixed(1)} ms, ${r.events} events`);
}
console.log(`median: first event ${median(results.map((r) => r.first)).toFixed(2)} ms, last event ${median(results.map((r) => r.last)).toFixed(1)} ms`);
