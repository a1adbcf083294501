// An HTTP/2 client written frame by frame over TLS, for tests that need what node:http2 does
// not let a test choose: the exact flow-control windows, and frames that a well-made client
// never sends.
import { connectTls } from './client.mjs';

export const FRAME = { DATA: 0, HEADERS: 1, PRIORITY: 2, RST_STREAM: 3, SETTINGS: 4, PING: 6, GOAWAY: 7, WINDOW_UPDATE: 8 };
export const FLAG = { END_STREAM: 1, ACK: 1, END_HEADERS: 4 };
export const ERROR = { NO_ERROR: 0, PROTOCOL_ERROR: 1, CANCEL: 8, ENHANCE_YOUR_CALM: 11 };
const SETTINGS_INITIAL_WINDOW_SIZE = 4;

/** One frame's bytes. */
export function frame(type, flags, stream, payload = Buffer.alloc(0)) {
    const head = Buffer.alloc(9);
    head.writeUIntBE(payload.length, 0, 3);
    head[3] = type;
    head[4] = flags;
    head.writeUInt32BE(stream, 5);
    return Buffer.concat([head, payload]);
}

const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };

/**
 * A connection whose streams start with flow-control window `window`. Streams' answers are kept
 * as { data: bytes of DATA received, ended, reset: the RST_STREAM code, if any }; `goaway` is the
 * GOAWAY code once one arrives, `closed` resolves when the server closes.
 */
export async function connectRaw({ window = 65535 } = {}) {
    const socket = await connectTls({ ALPNProtocols: ['h2'] });
    const settings = Buffer.alloc(6);
    settings.writeUInt16BE(SETTINGS_INITIAL_WINDOW_SIZE, 0);
    settings.writeUInt32BE(window, 2);
    socket.write(Buffer.concat([Buffer.from('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n'), frame(FRAME.SETTINGS, 0, 0, settings)]));
    const conn = {
        socket,
        streams: new Map(),
        goaway: null,
        nextId: 1,
        closed: new Promise((resolve) => socket.once('close', resolve)),
        /** A GET of `path` (at most 127 bytes); returns its stream id. */
        get(path) {
            const id = this.nextId;
            this.nextId += 2;
            // HPACK: :method GET, :scheme https (static table), :path as a literal without
            // indexing, :authority localhost.
            const block = Buffer.concat([Buffer.from([0x82, 0x87, 0x04, path.length]), Buffer.from(path),
                Buffer.from('\x41\x09localhost', 'latin1')]);
            this.streams.set(id, { data: 0, ended: false, reset: null });
            this.send(frame(FRAME.HEADERS, FLAG.END_HEADERS | FLAG.END_STREAM, id, block));
            return id;
        },
        /** Lets `n` more bytes come on stream `id` and on the connection. */
        openWindow(id, n) {
            this.send(Buffer.concat([frame(FRAME.WINDOW_UPDATE, 0, id, u32(n)), frame(FRAME.WINDOW_UPDATE, 0, 0, u32(n))]));
        },
        send(bytes) { if (!socket.destroyed) socket.write(bytes); },
    };
    let pending = Buffer.alloc(0);
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
        pending = Buffer.concat([pending, chunk]);
        while (pending.length >= 9) {
            const length = pending.readUIntBE(0, 3);
            if (pending.length < 9 + length) break;
            const [type, flags, id] = [pending[3], pending[4], pending.readUInt32BE(5) & 0x7fffffff];
            const payload = pending.subarray(9, 9 + length);
            pending = pending.subarray(9 + length);
            const stream = conn.streams.get(id);
            if (type === FRAME.SETTINGS && !(flags & FLAG.ACK)) conn.send(frame(FRAME.SETTINGS, FLAG.ACK, 0));
            if (type === FRAME.GOAWAY) conn.goaway = payload.readUInt32BE(4);
            if (!stream) continue;
            if (type === FRAME.DATA) stream.data += length;
            if (type === FRAME.RST_STREAM) stream.reset = payload.readUInt32BE(0);
            if ((type === FRAME.DATA || type === FRAME.HEADERS) && (flags & FLAG.END_STREAM)) stream.ended = true;
        }
    });
    return conn;
}
