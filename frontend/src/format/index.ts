export * from "./escape";
export * from "./keys";
export * from "./sizes";
export * from "./time";
export * from "./account";
export * from "./displayText";
