// A `duckdb` command-line program on the real DuckDB engine:
//   duckdb [OPTIONS] DATABASE [SQL]
// Every argument that starts with "-" is an option, wherever it stands, as in the DuckDB shell;
// only -json, -c SQL (the SQL to run) and -f FILE (the SQL read from FILE) are known here, any
// other option is an error. With -json each result-returning statement prints one JSON array of
// row objects; errors go to standard error with exit status 1.
import { readFileSync } from 'node:fs';
import { DuckDBInstance, ResultReturnType } from '@duckdb/node-api';

const fail = (message) => {
  process.stderr.write(message + '\n');
  process.exit(1);
};

const args = process.argv.slice(2);
let json = false;
const positional = [];
const given = [];  // SQL from -c and -f, in order
for (let i = 0; i < args.length; i++) {
  const arg = args[i];
  if (arg === '-json') json = true;
  else if (arg === '-c' || arg === '-f') {
    if (i + 1 >= args.length) fail(`Error: option ${arg} needs an argument`);
    const value = args[++i];
    if (arg === '-c') given.push(value);
    else {
      try {
        given.push(readFileSync(value, 'utf8'));
      } catch (error) {
        fail(`Error: cannot read ${value}: ${error.message}`);
      }
    }
  } else if (arg.startsWith('-')) fail(`Error: unknown option: ${arg}`);
  else positional.push(arg);
}
const [path] = positional;
const sql = given.length > 0 && positional.length === 1 ? given.join('\n;\n') : positional[1];
if (path === undefined || sql === undefined || positional.length > (given.length > 0 ? 1 : 2)) {
  fail('Usage: duckdb [OPTIONS] DATABASE SQL');
}

// Integers stay bare numbers (BIGINT and HUGEINT arrive as JS bigint); dates, timestamps and
// decimals use DuckDB's own text form.
const encode = (js, text) => typeof js === 'bigint' ? js.toString()
  : typeof js === 'number' ? (Number.isFinite(js) ? JSON.stringify(js) : 'null')
  : typeof js === 'boolean' ? JSON.stringify(js)
  : js === null ? 'null'
  : Array.isArray(js) ? '[' + js.map((v, i) => encode(v, text?.[i])).join(',') + ']'
  : JSON.stringify(text ?? null);

try {
  const instance = await DuckDBInstance.create(path);
  const connection = await instance.connect();
  const statements = await connection.extractStatements(sql);
  for (let i = 0; i < statements.count; i++) {
    const reader = await (await statements.prepare(i)).runAndReadAll();
    if (reader.returnType !== ResultReturnType.QUERY_RESULT) continue;
    const jsRows = reader.getRowObjectsJS();
    const textRows = reader.getRowObjectsJson();
    const columns = reader.columnNames();
    if (json) {
      const rows = jsRows.map((row, k) =>
        '{' + columns.map((c) => JSON.stringify(c) + ':' + encode(row[c], textRows[k][c])).join(',') + '}');
      process.stdout.write('[' + rows.join(',\n') + ']\n');
    } else {
      for (const row of textRows) {
        process.stdout.write(columns.map((c) => row[c] === null ? 'NULL'
          : typeof row[c] === 'object' ? JSON.stringify(row[c]) : String(row[c])).join('|') + '\n');
      }
    }
  }
  connection.closeSync();
  instance.closeSync();
} catch (error) {
  process.stderr.write(`Error: ${error.message}\n`);
  process.exit(1);
}
