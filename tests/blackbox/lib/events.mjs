// Reading a server-sent event stream over HTTP/1.1 or HTTP/2, record by record.
import https from 'node:https';
import http2 from 'node:http2';
import { HOST, PORT, BASE_URL } from './server.mjs';

/**
 * Opens the stream and resolves { status, headers, body (all bytes as text), events (parsed
 * records) } when it ends. `onEvent(record, index, leave)` may call leave() to go away early.
 */
export function readStream(protocol, target, { onEvent } = {}) {
    return new Promise((resolve, reject) => {
        let text = '';
        const body = [];
        const events = [];
        let status;
        let headers;
        let done = false;
        let leave = () => {};
        const feed = (chunk) => {
            body.push(chunk);
            text += chunk;
            let end;
            while ((end = text.indexOf('\n\n')) !== -1) {
                const block = text.slice(0, end);
                text = text.slice(end + 2);
                const record = JSON.parse(block.slice('data: '.length));
                events.push(record);
                onEvent?.(record, events.length - 1, leave);
            }
        };
        const finish = () => {
            if (done) return;
            done = true;
            resolve({ status, headers, body: body.join(''), events });
        };
        if (protocol === 'h2') {
            const session = http2.connect(BASE_URL, { rejectUnauthorized: false });
            session.on('error', reject);
            const stream = session.request({ ':path': target });
            leave = () => { stream.close(http2.constants.NGHTTP2_CANCEL); session.destroy(); finish(); };
            stream.setEncoding('utf8');
            stream.on('response', (h) => {
                status = h[':status'];
                headers = Object.fromEntries(Object.entries(h).filter(([k]) => !k.startsWith(':')));
            });
            stream.on('data', feed);
            stream.on('end', () => { session.close(); finish(); });
            stream.on('error', (e) => (done ? undefined : reject(e)));
        } else {
            const req = https.get({ host: HOST, port: PORT, path: target, rejectUnauthorized: false,
                ALPNProtocols: ['http/1.1'], agent: false }, (res) => {
                status = res.statusCode;
                headers = res.headers;
                leave = () => { res.socket.destroy(); finish(); };
                res.setEncoding('utf8');
                res.on('data', feed);
                res.on('end', () => { res.socket.destroy(); finish(); });
                res.on('error', (e) => (done ? undefined : reject(e)));
            });
            req.on('error', (e) => (done ? undefined : reject(e)));
        }
    });
}
