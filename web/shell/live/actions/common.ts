// Helpers the domain actions share.
import type { ServiceAck } from '@ovra/protocol';

/** The value of `call`, or `fallback` when it fails. */
export async function orElse<T>(call: Promise<T>, fallback: T): Promise<T> {
  try {
    return await call;
  } catch {
    return fallback;
  }
}

/** Whether a change was made: `success` exactly true; a failed call counts as not. */
export function succeeded(call: Promise<ServiceAck>): Promise<boolean> {
  return orElse(
    call.then((ack) => ack.success === true),
    false,
  );
}

/** The message of an error object (or `fixed` when it has none); `fixed` for anything else, such as a native text. */
export const failureText = (e: unknown, fixed: string): string => (e instanceof Error ? e.message || fixed : fixed);
