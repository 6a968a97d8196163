// Prints, as JSON, the shape of every command's reply and event as src/ipc/commandMap.ts declares
// them, resolved by the TypeScript checker: the schema a test holds the core's payloads against.
import ts from "typescript";
import { fileURLToPath } from "node:url";

const file = fileURLToPath(new URL("../src/ipc/commandMap.ts", import.meta.url));
const program = ts.createProgram([file], { strict: true, noEmit: true, target: ts.ScriptTarget.ES2022 });
const checker = program.getTypeChecker();
const source = program.getSourceFile(file);

// A type as plain data: {type: "string" | "number" | "boolean" | "null" | "unknown" | "never"},
// {const: value}, {array: item}, {object: {name: {type, optional}}, open: bool}, {anyOf: [...]}.
function shape(type, depth = 0) {
  if (depth > 20) throw new Error("a type nests too deeply: " + checker.typeToString(type));
  const f = type.flags;
  if (f & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return { type: "unknown" };
  if (f & ts.TypeFlags.Never) return { type: "never" };
  if (f & ts.TypeFlags.Null) return { type: "null" };
  if (f & ts.TypeFlags.Undefined) return { type: "undefined" };
  if (f & ts.TypeFlags.BooleanLiteral) return { const: checker.typeToString(type) === "true" };
  if (f & ts.TypeFlags.StringLiteral) return { const: type.value };
  if (f & ts.TypeFlags.NumberLiteral) return { const: type.value };
  if (f & ts.TypeFlags.String) return { type: "string" };
  if (f & ts.TypeFlags.Number) return { type: "number" };
  if (f & ts.TypeFlags.Boolean) return { type: "boolean" };
  if (type.isUnion()) {
    const parts = type.types.map((t) => shape(t, depth + 1));
    // true | false is how the checker holds boolean.
    const bools = parts.filter((p) => typeof p.const === "boolean").length;
    const rest = parts.filter((p) => typeof p.const !== "boolean");
    if (bools === 2) rest.push({ type: "boolean" });
    return rest.length === 1 ? rest[0] : { anyOf: rest };
  }
  if (checker.isArrayType(type)) return { array: shape(checker.getTypeArguments(type)[0], depth + 1) };
  if (f & ts.TypeFlags.Object || type.isIntersection()) {
    const members = {};
    for (const symbol of checker.getPropertiesOfType(type)) {
      const declared = checker.getTypeOfSymbol(symbol);
      const optional = (symbol.flags & ts.SymbolFlags.Optional) !== 0;
      const t = optional ? checker.getNonNullableType(declared) : declared;
      // An optional member may still say `| null` on its own.
      const withNull = optional && declared.isUnion() && declared.types.some((x) => x.flags & ts.TypeFlags.Null);
      let s = shape(t, depth + 1);
      if (withNull) s = { anyOf: [...(s.anyOf ?? [s]), { type: "null" }] };
      members[symbol.name] = { shape: s, optional };
    }
    const open = checker.getIndexInfosOfType(type).length > 0;
    return { object: members, open };
  }
  throw new Error("no shape for " + checker.typeToString(type));
}

const map = source.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === "CommandMap");
const commands = {};
for (const member of map.members) {
  const entry = checker.getTypeAtLocation(member);
  const part = (name) => shape(checker.getTypeOfSymbol(checker.getPropertyOfType(entry, name)));
  commands[member.name.text] = { reply: part("reply"), event: part("event") };
}
const errors = source.statements.length && checker.getExportsOfModule(
  checker.getSymbolAtLocation(program.getSourceFile(fileURLToPath(new URL("../src/ipc/errors.ts", import.meta.url)))));
const coreError = errors.find((s) => s.name === "CoreError");
process.stdout.write(JSON.stringify({ commands, error: shape(checker.getDeclaredTypeOfSymbol(coreError)) }, null, 1) + "\n");
