// Drives the app's agent server through the official MCP client over streamable HTTP and prints
// one JSON line per step, for mcp_tests to check. Usage: node sdk-client.mjs URL TOKEN MODE [CONNECTION]
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';

const [url, token, mode, connection] = process.argv.slice(2);
const say = (step, value) => process.stdout.write(JSON.stringify({ step, ...value }) + '\n');

const headers = { Authorization: `Bearer ${token}` };
if (mode === 'origin') headers.Origin = 'http://evil.example';
const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
const client = new Client({ name: 'wendrift-interop', version: '1.0.0' });

try {
  await client.connect(transport);
  say('initialize', { asked: LATEST_PROTOCOL_VERSION, protocol: transport.protocolVersion ?? null,
                      server: client.getServerVersion(), session: transport.sessionId ?? null });
  if (mode === 'flow') {
    const { tools } = await client.listTools();
    say('tools', { names: tools.map((tool) => tool.name) });
    const created = await client.callTool({ name: 'create_query', arguments: { connection, title: 'Interop' } });
    say('create_query', { text: created.content[0].text, isError: created.isError });
    const set = await client.callTool({ name: 'set_query', arguments: { sql: 'select count(*) from orders' } });
    say('set_query', { text: set.content[0].text, isError: set.isError });
    if (tools.some((tool) => tool.name === 'run_query')) {
      const ran = await client.callTool({ name: 'run_query', arguments: { sql: 'select count(*) as n from orders' } },
                                        undefined, { timeout: 120000 });
      say('run_query', { text: ran.content[0].text, isError: ran.isError });
    }
  }
  await client.close();
  say('done', {});
} catch (error) {
  say('error', { message: String(error?.message ?? error), code: error?.code ?? null });
  process.exitCode = 0;
}
