export { default as logoUrl } from 'virtual:brenvik-logo.svg';
