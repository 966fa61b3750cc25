// The URL opener: the shell allows only mailto, tel, http and https URLs.
import { errorText, rawBridge } from './bridge';

export async function openUrl(url: string): Promise<void> {
  try {
    await rawBridge().opener.openUrl(url);
  } catch (e) {
    throw errorText(e);
  }
}

export async function revealItemInDir(path: string): Promise<void> {
  try {
    await rawBridge().opener.revealItemInDir(path);
  } catch (e) {
    throw errorText(e);
  }
}
