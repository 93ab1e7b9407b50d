// Country label of an address, cached for the life of the page and shared by every run,
// whichever PC it runs from.
import { classifyAddress } from '../lookups';
import type { CallFn } from './types';

export interface GeoLabel {
  cc: string;
  name: string;
}

export const geoCache = new Map<string, GeoLabel>();

const unknown: GeoLabel = Object.freeze({ cc: '??', name: '' });
/** Look-ups on their way, so that redraws of many rows ask once per address. */
const pending = new Map<string, Promise<GeoLabel>>();

export function geoLabel(call: CallFn, address: string): Promise<GeoLabel> {
  if (!address) return Promise.resolve(unknown);
  const cached = geoCache.get(address);
  if (cached) return Promise.resolve(cached);
  let asking = pending.get(address);
  if (!asking) {
    asking = lookUp(call, address).finally(() => pending.delete(address));
    pending.set(address, asking);
  }
  return asking;
}

async function lookUp(call: CallFn, address: string): Promise<GeoLabel> {
  const place = classifyAddress(address);
  let label: GeoLabel;
  if (place === 'LO') label = { cc: 'LO', name: 'this machine' };
  else if (place === 'LAN') label = { cc: 'LAN', name: 'local network' };
  else {
    let a;
    try {
      a = await call('get_geoip', { ip: address });
    } catch {
      return unknown; // not cached: a later redraw asks again
    }
    label = a.private ? { cc: 'LAN', name: 'local network' } : { cc: a.code || '??', name: a.country || 'unknown' };
  }
  geoCache.set(address, label);
  return label;
}
