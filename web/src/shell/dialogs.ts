// Native file dialogs. Each answers null when the user cancels.
import type { OpenDialogOptions, SaveDialogOptions } from '../bridge';
import { errorText, rawBridge } from './bridge';

export type { DialogFilter, OpenDialogOptions, SaveDialogOptions } from '../bridge';

export async function save(options?: SaveDialogOptions): Promise<string | null> {
  try {
    return await rawBridge().dialog.save(options);
  } catch (e) {
    throw errorText(e);
  }
}

export async function open(options?: OpenDialogOptions): Promise<string | string[] | null> {
  try {
    return await rawBridge().dialog.open(options);
  } catch (e) {
    throw errorText(e);
  }
}
