// Reads an envelope file with the official SDK's parser and prints what it understood as one
// JSON line: the envelope header and each item's header and payload. Test-only.
import { readFileSync } from 'node:fs';
import { parseEnvelope } from '@sentry/core';

const [headers, items] = parseEnvelope(readFileSync(process.argv[2]));
const decoded = items.map(([itemHeader, payload]) => ({
  header: itemHeader,
  payload: payload instanceof Uint8Array ? new TextDecoder().decode(payload) : payload,
}));
process.stdout.write(JSON.stringify({ header: headers, items: decoded }) + '\n');
