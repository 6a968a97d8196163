// Text that is safe to show: it came from one of the escapes, or from our own literals.
// Components that show outside text take this type, so an unescaped value does not compile.
declare const displayBrand: unique symbol;
export type DisplayText = string & { readonly [displayBrand]: true };

/** Our own fixed wording; outside text must go through an escape instead. */
export const ownText = <S extends string>(text: S) => text as string as DisplayText;

/** Joins shown texts and numbers; a raw string in a slot does not compile. */
export function displayText(parts: TemplateStringsArray, ...values: (DisplayText | number)[]): DisplayText {
  let out = parts[0];
  values.forEach((value, i) => {
    out += String(value) + parts[i + 1];
  });
  return out as DisplayText;
}
