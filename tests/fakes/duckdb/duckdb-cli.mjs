// A `duckdb` command-line program on the real DuckDB engine:
//   duckdb [OPTIONS] DATABASE [SQL]
// Every argument that starts with "-" is an option, wherever it stands, as in the DuckDB shell;
// only -json, -c SQL (the SQL to run) and -f FILE (the SQL read from FILE) are known here, any
// other option is an error. With -json each result-returning statement prints one JSON array of
// row objects. As in the DuckDB shell, a value of a nested type (LIST, STRUCT, MAP, ARRAY, UNION)
// is printed as its text (the engine's cast to VARCHAR, "[1, 2]" or "{'k': 1.5}"), a JSON string
// in -json mode. Errors go to standard error with exit status 1, as the engine words them ("Catalog
// Error: ..."); "Error: " comes first only for a message that names no kind of error.
import { readFileSync } from 'node:fs';
import { DuckDBInstance, DuckDBTypeId, ResultReturnType } from '@duckdb/node-api';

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
  : JSON.stringify(text ?? null);

const NESTED = new Set([DuckDBTypeId.LIST, DuckDBTypeId.STRUCT, DuckDBTypeId.MAP,
  DuckDBTypeId.ARRAY, DuckDBTypeId.UNION]);

// The engine's own text of each nested value of the result, by column name; null stays null.
const nestedTexts = async (connection, reader, columns) => {
  const types = reader.columnTypes();
  const rows = reader.getRows();
  const texts = rows.map(() => ({}));
  for (let c = 0; c < columns.length; c++) {
    if (!NESTED.has(types[c].typeId)) continue;
    const cast = await connection.prepare('SELECT CAST($1 AS VARCHAR)');
    for (let r = 0; r < rows.length; r++) {
      if (rows[r][c] === null) continue;
      cast.bindValue(1, rows[r][c], types[c]);
      texts[r][columns[c]] = (await cast.runAndReadAll()).getRowsJS()[0][0];
    }
  }
  return texts;
};

try {
  const instance = await DuckDBInstance.create(path);
  const connection = await instance.connect();
  const statements = await connection.extractStatements(sql);
  for (let i = 0; i < statements.count; i++) {
    const reader = await (await statements.prepare(i)).runAndReadAll();
    if (reader.returnType !== ResultReturnType.QUERY_RESULT) continue;
    const columns = reader.columnNames();
    const jsRows = reader.getRowObjectsJS();
    const textRows = reader.getRowObjectsJson();
    const nested = await nestedTexts(connection, reader, columns);
    // Each value as the shell prints it: its text, except that -json keeps numbers, booleans
    // and null bare.
    const text = (k, c) => nested[k][c] ?? textRows[k][c];
    if (json) {
      const rows = jsRows.map((row, k) => '{' + columns.map((c) => JSON.stringify(c) + ':'
        + (c in nested[k] ? JSON.stringify(nested[k][c]) : encode(row[c], text(k, c)))).join(',')
        + '}');
      process.stdout.write('[' + rows.join(',\n') + ']\n');
    } else {
      for (let k = 0; k < textRows.length; k++) {
        process.stdout.write(columns.map((c) => textRows[k][c] === null ? 'NULL'
          : String(text(k, c))).join('|') + '\n');
      }
    }
  }
  connection.closeSync();
  instance.closeSync();
} catch (error) {
  const typed = /^[A-Z][A-Za-z ]* Error: /.test(error.message);
  process.stderr.write((typed ? '' : 'Error: ') + error.message + '\n');
  process.exit(1);
}
