// Readers: the checks a service answer passes where it enters a program. Each reader is
// both a type guard (`is`: the value already has its contract type) and a repair (`read`:
// the value as that type, member by member). A member of the wrong type counts as absent
// and takes its default; list entries that are not of the list's kind are dropped; members
// the contract does not name are kept as they are and ignored. A value that is already
// well-formed is returned itself, so that reading a large answer allocates nothing.

export interface Reader<T> {
  /** True when the value has its contract type (every member, at every depth). */
  is(v: unknown): v is T;
  /** True when the value can be repaired into one (a record for a record, a list for a list). */
  fits(v: unknown): boolean;
  /** The value as its contract type: itself when it is one, else repaired; the default when it does not fit. */
  read(v: unknown): T;
}

export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function primitive<T>(is: (v: unknown) => v is T, fallback: T): Reader<T> {
  return { is, fits: is, read: (v) => (is(v) ? v : fallback) };
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isFlag = (v: unknown): v is boolean => typeof v === 'boolean';

/** Text; the empty string when absent. */
export const text: Reader<string> = primitive(isText, '');
/** A finite number; 0 when absent. */
export const count: Reader<number> = primitive(isNumber, 0);
/** A boolean; false when absent. */
export const flag: Reader<boolean> = primitive(isFlag, false);

/** A finite number with its own default (for codes where 0 means something). */
export function numberOr(fallback: number): Reader<number> {
  return primitive(isNumber, fallback);
}

/** One of a few values (a code set); `fallback` for anything else. */
export function oneOf<const T extends readonly (string | number)[]>(values: T, fallback: T[number]): Reader<T[number]> {
  const set: ReadonlySet<unknown> = new Set(values);
  return primitive((v: unknown): v is T[number] => set.has(v), fallback);
}

/** A text or a finite number, kept as it is (identifiers that come in either form). */
export const textOrNumber: Reader<string | number> = primitive(
  (v: unknown): v is string | number => isText(v) || isNumber(v),
  '',
);

/** Any value: members that the contract leaves open (the peer's result inside a tunnel answer). */
export const anything: Reader<unknown> = {
  is: (_v): _v is unknown => true,
  fits: () => true,
  read: (v) => v,
};

/** A member that may be absent: null counts as absent, and a value that does not fit is dropped. */
export function optional<T>(r: Reader<T>): Reader<T | undefined> {
  return {
    is: (v): v is T | undefined => v === undefined || v === null || r.is(v),
    fits: () => true,
    read: (v) => (v !== undefined && v !== null && r.fits(v) ? r.read(v) : undefined),
  };
}

/** A list: entries that do not fit are dropped, the others read; [] when absent. */
export function list<T>(r: Reader<T>): Reader<T[]> {
  const is = (v: unknown): v is T[] => {
    if (!Array.isArray(v)) return false;
    for (let i = 0; i < v.length; i++) if (!r.is(v[i])) return false;
    return true;
  };
  return {
    is,
    fits: Array.isArray,
    read(v) {
      if (!Array.isArray(v)) return [];
      if (is(v)) return v;
      const out: T[] = [];
      for (const x of v) if (r.fits(x)) out.push(r.read(x));
      return out;
    },
  };
}

/** The reader of every member of a record type, each member listed (optional ones too). */
export type Fields<T> = { [K in keyof T]-?: Reader<T[K]> };

/**
 * A record with the given members; every member at its default when the value is not a
 * record. `fastIs`, for records that come by the thousand in every poll, is the same check
 * written out member by member: engines read named members far faster than members looked
 * up by a key held in a variable. It must agree with the check of the members (a test holds
 * the two together).
 */
export function record<T extends object>(
  fields: Fields<T>,
  fastIs?: (v: Record<string, unknown>) => boolean,
): Reader<T> {
  const keys = Object.keys(fields);
  const readers = keys.map((k) => (fields as Record<string, Reader<unknown>>)[k]!);
  const n = keys.length;
  const membersAre = (v: Record<string, unknown>): boolean => {
    for (let i = 0; i < n; i++) if (!readers[i]!.is(v[keys[i]!])) return false;
    return true;
  };
  const check = fastIs ?? membersAre;
  const is = (v: unknown): v is T => isRecord(v) && check(v);
  return {
    is,
    fits: isRecord,
    read(v) {
      if (is(v)) return v;
      const src = isRecord(v) ? v : {};
      const out: Record<string, unknown> = {};
      for (let i = 0; i < n; i++) {
        const value = readers[i]!.read(src[keys[i]!]);
        if (value !== undefined) out[keys[i]!] = value;
      }
      return out as T;
    },
  };
}

/**
 * A record that must be one: reading anything else throws. For answers whose callers treat
 * a reply that is not a record as a failed call rather than as a record of defaults.
 */
export function strict<T>(r: Reader<T>, what: string): Reader<T> {
  return {
    is: r.is,
    fits: r.fits,
    read(v) {
      if (!r.fits(v)) throw new Error(`${what}: the answer is not a record`);
      return r.read(v);
    },
  };
}
