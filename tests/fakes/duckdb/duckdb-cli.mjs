// A `duckdb` command-line program on the real DuckDB engine:
//   duckdb [OPTIONS] DATABASE [SQL]
// Every argument that starts with "-" is an option, wherever it stands, as in the DuckDB shell;
// -json and -c SQL (run SQL and exit) are known here, any other option is an error. With -json each result-returning
// statement prints one JSON array of row objects; errors go to standard error with exit status 1.
import { DuckDBInstance, ResultReturnType } from '@duckdb/node-api';

const args = process.argv.slice(2);
let json = false;
const positional = [];
let command;
for (let i = 0; i < args.length; i++) {
  const arg = args[i];
  if (arg === '-json') json = true;
  else if (arg === '-c' && i + 1 < args.length) command = args[++i];
  else if (arg.startsWith('-')) {
    process.stderr.write(`Error: unknown option: ${arg}\n`);
    process.exit(1);
  } else positional.push(arg);
}
if (command !== undefined) positional.push(command);
const [path, sql] = positional;
if (path === undefined || sql === undefined || positional.length > 2) {
  process.stderr.write('Usage: duckdb [OPTIONS] DATABASE SQL\n');
  process.exit(1);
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
