import { invoke } from '../platform/bridge';

// How a command is sent: the application's channel, or a stand-in given by a test.
export type Invoke = <T>(name: string, args: Record<string, unknown>) => Promise<T>;

// Sends one command and answers its result; a failed command rejects with its error value. Nothing
// is added: no retry, no time-out, no logging (arguments may carry secrets).
export function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(name, args);
}
