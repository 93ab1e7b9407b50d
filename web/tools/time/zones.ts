// Time zones of the Time lens: the country table, reading what the user typed as a
// zone, the wall-clock time of a zone, and its offset from local time.

export const countryZones: ReadonlyArray<readonly [string, string]> = [
  ['Netherlands', 'Europe/Amsterdam'],
  ['Germany', 'Europe/Berlin'],
  ['United Kingdom', 'Europe/London'],
  ['Ireland', 'Europe/Dublin'],
  ['France', 'Europe/Paris'],
  ['Spain', 'Europe/Madrid'],
  ['Portugal', 'Europe/Lisbon'],
  ['Italy', 'Europe/Rome'],
  ['Switzerland', 'Europe/Zurich'],
  ['Austria', 'Europe/Vienna'],
  ['Belgium', 'Europe/Brussels'],
  ['Denmark', 'Europe/Copenhagen'],
  ['Sweden', 'Europe/Stockholm'],
  ['Norway', 'Europe/Oslo'],
  ['Finland', 'Europe/Helsinki'],
  ['Poland', 'Europe/Warsaw'],
  ['Czechia', 'Europe/Prague'],
  ['Greece', 'Europe/Athens'],
  ['Turkey', 'Europe/Istanbul'],
  ['Ukraine', 'Europe/Kyiv'],
  ['Romania', 'Europe/Bucharest'],
  ['Hungary', 'Europe/Budapest'],
  ['Iceland', 'Atlantic/Reykjavik'],
  ['Russia', 'Europe/Moscow'],
  ['India', 'Asia/Kolkata'],
  ['Pakistan', 'Asia/Karachi'],
  ['Bangladesh', 'Asia/Dhaka'],
  ['Sri Lanka', 'Asia/Colombo'],
  ['Nepal', 'Asia/Kathmandu'],
  ['China', 'Asia/Shanghai'],
  ['Hong Kong', 'Asia/Hong_Kong'],
  ['Taiwan', 'Asia/Taipei'],
  ['Japan', 'Asia/Tokyo'],
  ['South Korea', 'Asia/Seoul'],
  ['Singapore', 'Asia/Singapore'],
  ['Malaysia', 'Asia/Kuala_Lumpur'],
  ['Indonesia', 'Asia/Jakarta'],
  ['Thailand', 'Asia/Bangkok'],
  ['Vietnam', 'Asia/Ho_Chi_Minh'],
  ['Philippines', 'Asia/Manila'],
  ['United Arab Emirates', 'Asia/Dubai'],
  ['Saudi Arabia', 'Asia/Riyadh'],
  ['Qatar', 'Asia/Qatar'],
  ['Israel', 'Asia/Jerusalem'],
  ['United States', 'America/New_York'],
  ['Canada', 'America/Toronto'],
  ['Mexico', 'America/Mexico_City'],
  ['Brazil', 'America/Sao_Paulo'],
  ['Argentina', 'America/Argentina/Buenos_Aires'],
  ['Chile', 'America/Santiago'],
  ['Colombia', 'America/Bogota'],
  ['Australia', 'Australia/Sydney'],
  ['New Zealand', 'Pacific/Auckland'],
  ['South Africa', 'Africa/Johannesburg'],
  ['Nigeria', 'Africa/Lagos'],
  ['Kenya', 'Africa/Nairobi'],
  ['Egypt', 'Africa/Cairo'],
  ['Morocco', 'Africa/Casablanca'],
];

const countryZoneNames: ReadonlySet<string> = new Set(countryZones.map(([, zone]) => zone));

/** The zone the page's date and time support resolves for this machine. */
export function localZone(): string {
  try {
    return new Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

/** The zone names the page's time zone support lists; empty when it cannot list them. */
export function supportedZones(): string[] {
  try {
    const list = (Intl as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.('timeZone');
    return Array.isArray(list) ? [...list] : [];
  } catch {
    return [];
  }
}

/** What the user typed, as a zone name, or null. */
export function resolveZoneInput(text: string, supported: readonly string[]): string | null {
  const t = text.trim();
  if (t === '') return null;
  if (supported.includes(t)) return t;
  const lower = t.toLowerCase();
  const country = countryZones.find(([name]) => name.toLowerCase() === lower);
  if (country) return country[1];
  const dot = t.lastIndexOf('·');
  if (dot >= 0) {
    // A suggestion row: its zone, also when the engine lists that zone under another
    // of its names (a country row's zone is always one the engine can show).
    const zone = t.slice(dot + 1).trim();
    if (supported.includes(zone) || countryZoneNames.has(zone)) return zone;
  }
  const names = supported.map((z) => z.toLowerCase().replaceAll('_', ' '));
  const ends = names.findIndex((z) => z.endsWith('/' + lower));
  if (ends >= 0) return supported[ends] ?? null;
  const holds = names.findIndex((z) => z.includes(lower));
  return holds >= 0 ? (supported[holds] ?? null) : null;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

/** A cached formatter; throws for a zone the engine does not know. */
function formatter(zone: string, kind: 'show12' | 'show24' | 'wall'): Intl.DateTimeFormat {
  const key = kind + '|' + zone;
  let f = formatters.get(key);
  if (!f) {
    f =
      kind === 'wall'
        ? new Intl.DateTimeFormat('en-GB', {
            timeZone: zone,
            hourCycle: 'h23',
            year: 'numeric',
            month: '2-digit',
            day: '2-digit',
            hour: '2-digit',
            minute: '2-digit',
            second: '2-digit',
          })
        : new Intl.DateTimeFormat('en-GB', {
            timeZone: zone,
            // The hour cycle is given outright: "hour12" alone lets some engines pick
            // a cycle that writes midnight as 24 or noon as 00.
            hourCycle: kind === 'show12' ? 'h12' : 'h23',
            weekday: 'short',
            day: '2-digit',
            month: 'short',
            hour: '2-digit',
            minute: '2-digit',
            second: '2-digit',
          });
    formatters.set(key, f);
  }
  return f;
}

function parts(f: Intl.DateTimeFormat, date: Date): Record<string, string> {
  const out: Record<string, string> = {};
  for (const p of f.formatToParts(date)) out[p.type] = p.value;
  return out;
}

export interface ZoneTimeParts {
  time: string;
  suffix: string;
  date: string;
}

/** The wall-clock time of the zone, British style: "13:05:09" or "01:05:09" and "PM"; "Thu 25 Dec". */
export function zoneTimeParts(date: Date, zone: string, twelveHour: boolean): ZoneTimeParts {
  try {
    const p = parts(formatter(zone, twelveHour ? 'show12' : 'show24'), date);
    return {
      time: `${p.hour}:${p.minute}:${p.second}`,
      suffix: twelveHour ? (p.dayPeriod ?? '').toUpperCase() : '',
      date: `${p.weekday} ${p.day} ${p.month}`,
    };
  } catch {
    return { time: '—', suffix: '', date: '' };
  }
}

/** The zone's wall-clock time as if it were UTC, in ms; throws for an unknown zone. */
function wallClockMs(date: Date, zone: string): number {
  const p = parts(formatter(zone, 'wall'), date);
  return Date.UTC(
    Number(p.year),
    Number(p.month) - 1,
    Number(p.day),
    Number(p.hour),
    Number(p.minute),
    Number(p.second),
  );
}

/** The zone's 24-hour "HH:MM", or null for a zone the engine does not know. */
export function zoneHourMinute(date: Date, zone: string): string | null {
  try {
    const p = parts(formatter(zone, 'wall'), date);
    return `${p.hour}:${p.minute}`;
  } catch {
    return null;
  }
}

/**
 * The zone's offset from local time at this instant, to the nearest half hour:
 * "same as here", "+5.5h", "-3h"; empty when it cannot be computed.
 */
export function zoneOffsetLabel(date: Date, zone: string, local: string): string {
  let hours: number;
  try {
    hours = (wallClockMs(date, zone) - wallClockMs(date, local)) / 3600000;
  } catch {
    return '';
  }
  if (!Number.isFinite(hours)) return '';
  const rounded = Math.round(hours * 2) / 2;
  if (rounded === 0) return 'same as here';
  return (rounded > 0 ? '+' : '') + String(rounded) + 'h';
}
