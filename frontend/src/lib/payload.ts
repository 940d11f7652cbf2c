// Readers for the untyped values the application sends (task results, event payloads): a missing or
// odd shape reads as empty.
export type Obj = Record<string, unknown>;
export const obj = (v: unknown): Obj => (typeof v === 'object' && v !== null ? (v as Obj) : {});
export const str = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));
export const strs = (v: unknown): string[] => (Array.isArray(v) ? v.map(str) : []);
