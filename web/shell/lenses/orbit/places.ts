// Place codes beside the service's two-letter country codes: this machine, the local
// network, and an address with no known place. No view draws a flag for these.
import { placeLan, placeLocal, placeUnknown } from '../../../tools/lookups';

/** The pseudo place codes. */
export const pseudoCountryCodes: ReadonlySet<string> = new Set([placeLocal, placeLan, placeUnknown]);
