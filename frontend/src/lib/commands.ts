import { invoke } from '../platform/bridge';

// Sends one command and answers its result; a failed command rejects with its error value. Nothing
// is added: no retry, no time-out, no logging (arguments may carry secrets).
export function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(name, args);
}
