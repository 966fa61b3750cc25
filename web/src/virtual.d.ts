declare module 'virtual:brenvik-logo.svg' {
  const url: string;
  export default url;
}
